#pragma once
#include "catalogue.h"
#include "selector.h"

#include <QString>
#include <QStringList>

namespace Ctl {

class ResultLog;

class Output;

// What update (and the bench loop) were asked for.
struct UpdateOptions
{
    Selector selector;
    QString imageFile;
    bool allowOlder = false;
    bool allowReinstall = false;
    bool dryRun = false;
    bool yes = false;
    QString logFile;
};

// --wait[=SECONDS]: not given, given without a limit, or with one.
struct WaitOption
{
    bool given = false;
    int seconds = -1; // -1: no limit
};

// The listing verbs (listingverbs.cpp): every unit, or the one `selector` names.
int listVerb(Output &output, bool json, const Selector *selector, const WaitOption &wait);
// The image verbs (imageverbs.cpp).
int imagesVerb(Output &output, bool json);
int verifyVerb(Output &output, bool json, const QStringList &files);
// One update run (updaterun.cpp) and the bench loop (benchloop.cpp).
int updateVerb(Output &output, bool json, const UpdateOptions &options, const WaitOption &wait);
int benchLoop(Output &output, bool json, const UpdateOptions &options);

// Lists the units, first waiting until one that `selector` (or any, when
// null) would choose is attached, when `wait` asks for it; tells the user
// once how to attach one. -1 when the HID library cannot be initialised.
int listUnitsWaiting(Output &output, DeviceLink &lister, std::vector<HidUnitEntry> &units, const Selector *selector,
                     const WaitOption &wait);

// What an update run needs before any unit is touched: --image FILE read
// (kExitImageRefused with the reason said) and --log FILE opened (kExitFailed);
// kExitOk when both are ready or not asked for.
int prepareRun(Output &output, const UpdateOptions &options, UserImage &image, ResultLog &log);
// Chooses the image for an identified unit and loads it into the unit's
// link; false when the unit ends here, with its verdict (refused, not
// opened, busy, already up to date).
bool chooseImage(UnitJob &job, const Catalogue &catalogue, const UserImage &userImage, const UpdateOptions &options);

// How often the bench loop and --wait look for units (the window polls as often).
constexpr int kUnitPollMs = 200;
// How often the main thread looks at Ctrl-C and the running units.
constexpr int kEventWaitMs = 50;

} // namespace Ctl
