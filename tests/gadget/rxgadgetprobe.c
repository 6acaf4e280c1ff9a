/* Lists the HID devices with the unit's vendor and product id as the system's
 * hidapi-hidraw sees them, and fails unless one reports the maker "TORVANE"
 * and the expected product string (first argument, optional). */
#include <hidapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

int main(int argc, char **argv)
{
    const char *expectedProduct = argc > 1 ? argv[1] : NULL;
    if (hid_init() != 0) {
        fprintf(stderr, "probe: hid_init failed\n");
        return 1;
    }
    int matches = 0;
    struct hid_device_info *list = hid_enumerate(0x0250, 0x0250);
    for (struct hid_device_info *it = list; it; it = it->next) {
        char manufacturer[128] = "", product[128] = "", serial[128] = "";
        if (it->manufacturer_string) wcstombs(manufacturer, it->manufacturer_string, sizeof manufacturer - 1);
        if (it->product_string) wcstombs(product, it->product_string, sizeof product - 1);
        if (it->serial_number) wcstombs(serial, it->serial_number, sizeof serial - 1);
        printf("probe: %s %04x:%04x manufacturer '%s' product '%s' serial '%s' usage page %04x\n",
               it->path, it->vendor_id, it->product_id, manufacturer, product, serial, it->usage_page);
        int productMatches = !expectedProduct || strcmp(product, expectedProduct) == 0;
        if (strcmp(manufacturer, "TORVANE") == 0 && productMatches)
            ++matches;
    }
    hid_free_enumeration(list);
    hid_exit();
    if (matches != 1) {
        fprintf(stderr, "probe: expected one TORVANE unit%s%s, found %d\n",
                expectedProduct ? " named " : "", expectedProduct ? expectedProduct : "", matches);
        return 1;
    }
    return 0;
}
