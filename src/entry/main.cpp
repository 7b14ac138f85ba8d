// The program's entry point: name the application for the desktop (window
// class / Wayland app id, matching com.tavro.tts.desktop), then start up.

#include <glib.h>

#include "core/startup.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
    g_set_prgname(tavro::kAppIdentifier);
    return tavro::run(argc, argv);
}
