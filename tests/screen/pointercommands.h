#ifndef POINTERCOMMANDS_H
#define POINTERCOMMANDS_H

// The line protocol of the suite's pointer clients, read from standard input:
//   move X Y          the pointer to X,Y of the screen (absolute motion)
//   press BUTTON      BUTTON: left, right or middle
//   release BUTTON
//   sync              answers "ok" once the compositor has handled everything before it
// Each client turns the commands into the requests of its compositor's protocol.

#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

struct PointerDevice {
    std::function<void(int x, int y)> move;
    // code: a Linux input event code; state: a wl_pointer button state.
    std::function<void(std::uint32_t code, std::uint32_t state)> button;
    // After each motion or button, where the protocol groups events into frames.
    std::function<void()> frame;
};

// Carries out the commands until the end of the input; returns the client's exit status.
inline int runPointerCommands(wl_display *display, const char *client, const PointerDevice &device)
{
    // Linux input event codes of the buttons (linux/input-event-codes.h).
    const std::map<std::string, std::uint32_t> buttonCodes {
        {"left", 0x110},
        {"right", 0x111},
        {"middle", 0x112},
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "move") {
            int x = 0;
            int y = 0;
            words >> x >> y;
            device.move(x, y);
        } else if (command == "press" || command == "release") {
            std::string button;
            words >> button;
            const auto code = buttonCodes.find(button);
            if (code == buttonCodes.end()) {
                std::fprintf(stderr, "%s: no button '%s'\n", client, button.c_str());
                return 2;
            }
            device.button(code->second,
                          command == "press" ? WL_POINTER_BUTTON_STATE_PRESSED
                                             : WL_POINTER_BUTTON_STATE_RELEASED);
        } else if (command == "sync") {
            if (wl_display_roundtrip(display) < 0)
                return 1;
            std::cout << "ok" << std::endl;
            continue;
        } else {
            std::fprintf(stderr, "%s: no command '%s'\n", client, command.c_str());
            return 2;
        }
        if (device.frame)
            device.frame();
        if (wl_display_flush(display) < 0)
            return 1;
    }
    return 0;
}

#endif // POINTERCOMMANDS_H
