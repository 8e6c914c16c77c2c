// A mouse for KWin on Wayland through its fake input protocol, driven line by line from
// standard input, like the virtual pointer of the wlroots compositors:
//   move X Y          the pointer to X,Y of the screen (absolute motion)
//   press BUTTON      BUTTON: left, right or middle
//   release BUTTON
//   sync              answers "ok" once KWin has handled everything before it
// Ends at the end of its input. KWin grants the protocol only to clients it trusts, or to
// every client when it runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1.

#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Linux input event codes of the buttons (linux/input-event-codes.h).
const std::map<std::string, std::uint32_t> buttonCodes {
    {"left", 0x110},
    {"right", 0x111},
    {"middle", 0x112},
};

// Absolute motion came with version 3.
constexpr std::uint32_t absoluteMotionVersion = 3;

struct Globals {
    org_kde_kwin_fake_input *fakeInput = nullptr;
    std::uint32_t version = 0;
};

void announce(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
              std::uint32_t version)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        globals->version = std::min<std::uint32_t>(version, absoluteMotionVersion);
        globals->fakeInput = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, globals->version));
    }
}

void withdraw(void * /*data*/, wl_registry * /*registry*/, std::uint32_t /*name*/) { }

const wl_registry_listener registryListener {announce, withdraw};

} // namespace

int main(int argc, char * /*argv*/[])
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: fakeinput (commands on standard input)\n");
        return 2;
    }
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "fakeinput: no Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    if (globals.fakeInput == nullptr) {
        std::fprintf(stderr, "fakeinput: the compositor offers no fake input\n");
        return 1;
    }
    if (globals.version < absoluteMotionVersion) {
        std::fprintf(stderr, "fakeinput: the compositor's fake input has no absolute motion\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(globals.fakeInput, "vellumbra tests",
                                         "pointer input for the on-screen tests");

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "move") {
            int x = 0;
            int y = 0;
            words >> x >> y;
            org_kde_kwin_fake_input_pointer_motion_absolute(globals.fakeInput, wl_fixed_from_int(x),
                                                            wl_fixed_from_int(y));
        } else if (command == "press" || command == "release") {
            std::string button;
            words >> button;
            const auto code = buttonCodes.find(button);
            if (code == buttonCodes.end()) {
                std::fprintf(stderr, "fakeinput: no button '%s'\n", button.c_str());
                return 2;
            }
            org_kde_kwin_fake_input_button(globals.fakeInput, code->second,
                                           command == "press" ? WL_POINTER_BUTTON_STATE_PRESSED
                                                              : WL_POINTER_BUTTON_STATE_RELEASED);
        } else if (command == "sync") {
            if (wl_display_roundtrip(display) < 0)
                return 1;
            std::cout << "ok" << std::endl;
            continue;
        } else {
            std::fprintf(stderr, "fakeinput: no command '%s'\n", command.c_str());
            return 2;
        }
        if (wl_display_flush(display) < 0)
            return 1;
    }
    org_kde_kwin_fake_input_destroy(globals.fakeInput);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
