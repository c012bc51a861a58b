#pragma once

#include "app/app_delegate.h"
#include "tests/support/fakes.h"

namespace tobrel::fakes {

// Every port the delegate reaches, as a fake, for tests that build a delegate.
struct FakeWorld {
    ManualMainThread mainThread;
    FakeBackground background{mainThread};
    FakeStore store{mainThread};
    FakeStatusItem item{mainThread};
    FakeApplication application;
    FakeLoginItems loginItems;
    FakeAlert alert;
    FakeClock clock;
    FakeHttpClient http{&clock};
    FakeChildProcess ping;
    FakeNotifier notifier;
    FakeWallClock wallClock;

    AppServices services() {
        return AppServices{store, item, application, mainThread, background, loginItems,
                           alert, http, ping,        clock,      notifier,   wallClock};
    }
};

}  // namespace tobrel::fakes
