// rx330ctl with emulated units on the bus instead of the system's HID
// library, for trying every verb without a unit and for tests and benchmarks
// that run the program as its users do. The units are described by
// --demo-units DESCRIPTION (or --demo-units=DESCRIPTION, anywhere on the
// line) or else by the environment variable RX330CTL_DEMO_UNITS; without
// either there is one RX330A unit at USB full speed, as in rx330updater-demo.
// --demo-help prints the description's syntax.
#include "ctl.h"
#include "sim/demounits.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

const char kDescriptionOption[] = "--demo-units";
const char kDescriptionVariable[] = "RX330CTL_DEMO_UNITS";

// Takes the demo's own options out of `arguments`; false on a usage error.
bool takeDemoOptions(QStringList &arguments, QString &description, bool &help)
{
    const QString option = QLatin1String(kDescriptionOption);
    for (int i = 1; i < arguments.size();) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--demo-help")) {
            help = true;
            arguments.removeAt(i);
        } else if (argument == option) {
            if (i + 1 >= arguments.size())
                return false;
            description = arguments.at(i + 1);
            arguments.erase(arguments.begin() + i, arguments.begin() + i + 2);
        } else if (argument.startsWith(option + QLatin1Char('='))) {
            description = argument.mid(option.size() + 1);
            arguments.removeAt(i);
        } else {
            ++i;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    QString description = qEnvironmentVariable(kDescriptionVariable);
    bool help = false;
    if (!takeDemoOptions(arguments, description, help)) {
        std::fprintf(stderr, "rx330ctl-demo: %s needs a description (see --demo-help)\n", kDescriptionOption);
        return Ctl::kExitUsage;
    }
    if (help) {
        std::printf("rx330ctl-demo [--demo-units DESCRIPTION] rx330ctl's arguments\n"
                    "The units are described by --demo-units or %s:\n%s",
                    kDescriptionVariable, DemoUnits::kSyntax);
        return Ctl::kExitOk;
    }
    std::vector<DemoUnits::Unit> units;
    std::string error;
    if (!DemoUnits::parse(description.toStdString(), units, error)) {
        std::fprintf(stderr, "rx330ctl-demo: unit description: %s (see --demo-help)\n", error.c_str());
        return Ctl::kExitUsage;
    }
    SimBus::reset();
    const DemoUnits attached(units);
    return Ctl::runOnStandardStreams(arguments);
}
