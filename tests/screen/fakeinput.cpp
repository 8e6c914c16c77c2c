// A mouse for KWin on Wayland through its fake input protocol, driven line by line from
// standard input like the virtual pointer of the wlroots compositors (the commands of
// pointercommands.h; X,Y of the screen). Ends at the end of its input. KWin grants the protocol
// only to clients it trusts, or to every client when it runs with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1.

#include "fake-input-client-protocol.h"
#include "pointercommands.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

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

    org_kde_kwin_fake_input *fakeInput = globals.fakeInput;
    const PointerDevice device {
        [fakeInput](int x, int y) {
            org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_int(x),
                                                            wl_fixed_from_int(y));
        },
        [fakeInput](std::uint32_t code, std::uint32_t state) {
            org_kde_kwin_fake_input_button(fakeInput, code, state);
        },
        {},
    };
    const int status = runPointerCommands(display, "fakeinput", device);
    org_kde_kwin_fake_input_destroy(globals.fakeInput);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return status;
}
