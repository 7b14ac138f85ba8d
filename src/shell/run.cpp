#include "shell/run.hpp"

#include <cstdio>
#include <string>

#include <gtk/gtk.h>

#include "core/logging.hpp"
#include "core/job_runner.hpp"
#include "core/startup.hpp"
#include "recorder/recorder.hpp"
#include "shell/command_line.hpp"
#include "shell/render_mode.hpp"
#include "shell/start_failure.hpp"
#include "shell/startup_trace.hpp"
#include "shell/window_shell.hpp"

namespace tavro {

int run(int argc, char** argv) {
    const char* program_name = argc > 0 ? argv[0] : "tavro_tts";
    const CommandLine line = read_command_line(argc, argv);
    const StartRequest request = line.request;
    // Answered before anything starts: no data folder, display or running
    // instance is needed to say how the program is used.
    if (request == StartRequest::help || request == StartRequest::version) {
        const std::string text = request == StartRequest::help ? usage_text(program_name) : version_text();
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (request == StartRequest::misuse) {
        std::fputs(misuse_text(program_name, line.unknown).c_str(), stderr);
        return kMisuseExitStatus;
    }
    const bool automation = request == StartRequest::automation;

    StartupTrace trace;
    trace.mark("main entered");
    auto app = start_core();
    if (!app) exit_fatal(app.error(), show_start_failure);
    trace.mark("folders and database ready");
    setup_logging(app->data_dir / "logs");
    trace.mark("logger ready");
    app->state->recorder = make_recorder();
    trace.mark("recorder made");

    // Without a graphics card nothing in the window draws through GL, and
    // GTK would still load Mesa's software driver when it opens the display
    // (about 40 ms of every start, measured under Xvfb). A user's own
    // setting wins.
    const bool gpu = gpu_rendering_available();
    if (!gpu) g_setenv("GDK_GL", "disable", FALSE);
    // Without a display GTK would end the process with its own status.
    if (!gtk_init_check(nullptr, nullptr)) exit_fatal("启动窗口失败: 无法连接显示服务器");
    trace.mark("GTK initialised");
    // The command runtime lives as long as the window; long bodies run on
    // detached threads of their own and end with the process.
    CommandExecutor executor;
    app->executor = &executor;
    return run_window_shell(std::move(*app), ShellOptions{.automation = automation,
                                                          .gpu_rendering = gpu,
                                                          .program_name = program_name},
                            std::move(trace));
}

}  // namespace tavro
