#pragma once
#include "simbus.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The emulated units of a demo program (rx330ctl-demo, rx330updater-demo),
// described in one line of text so that a user, a test or a benchmark can
// set up the bus without code:
//
// set up the bus without code. The syntax, with every key, is kSyntax (the
// text a demo prints for help); for example
// "count=2;product=RX330B--2018,fault=unplug@40;firmware=none,plug-in=1500".
class DemoUnits
{
public:
    static const char kSyntax[];

    struct Unit
    {
        SimBus::UnitConfig config;
        EmulatedUnit::Faults faults;
        SimBus::TransportFaults transport;
        int count = 1;
        int plugInAfterMs = 0;
        bool serialGiven = false;
        bool pathGiven = false;
    };

    // The units of `description`; false with a readable `error` when it is
    // not understood.
    static bool parse(const std::string &description, std::vector<Unit> &units, std::string &error);

    // Attaches the units (every count expanded) to the emulated bus, which
    // must be empty, and starts the clocks of the delayed ones.
    explicit DemoUnits(const std::vector<Unit> &units);
    // Stops the units still waiting to be plugged in.
    ~DemoUnits();
    DemoUnits(const DemoUnits &) = delete;
    DemoUnits &operator=(const DemoUnits &) = delete;

    // The bus ids of the attached units, in enumeration order.
    const std::vector<int> &unitIds() const { return ids; }

private:
    std::vector<int> ids;
    std::vector<std::thread> pluggers;
    std::mutex mutex;
    std::condition_variable stopChanged;
    bool stopping = false;
};
