// A mouse for a headless wlroots compositor, driven line by line from standard input (the
// commands of pointercommands.h; X,Y of the output layout). Every command but sync is one
// pointer frame. Ends at the end of its input.
//   virtualpointer WIDTH HEIGHT     (the size of the output layout)

#include "pointercommands.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Globals {
    wl_seat *seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *manager = nullptr;
};

void announce(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
              std::uint32_t /*version*/)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0)
        globals->seat
            = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        globals->manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

void withdraw(void * /*data*/, wl_registry * /*registry*/, std::uint32_t /*name*/) { }

const wl_registry_listener registryListener {announce, withdraw};

std::uint32_t milliseconds()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: virtualpointer WIDTH HEIGHT\n");
        return 2;
    }
    const auto width = static_cast<std::uint32_t>(std::stoul(argv[1]));
    const auto height = static_cast<std::uint32_t>(std::stoul(argv[2]));

    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "virtualpointer: no Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    if (globals.manager == nullptr) {
        std::fprintf(stderr, "virtualpointer: the compositor offers no virtual pointers\n");
        return 1;
    }
    zwlr_virtual_pointer_v1 *pointer
        = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);

    const PointerDevice device {
        [pointer, width, height](int x, int y) {
            zwlr_virtual_pointer_v1_motion_absolute(pointer, milliseconds(),
                                                    static_cast<std::uint32_t>(x),
                                                    static_cast<std::uint32_t>(y), width, height);
        },
        [pointer](std::uint32_t code, std::uint32_t state) {
            zwlr_virtual_pointer_v1_button(pointer, milliseconds(), code, state);
        },
        [pointer] { zwlr_virtual_pointer_v1_frame(pointer); },
    };
    const int status = runPointerCommands(display, "virtualpointer", device);
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return status;
}
