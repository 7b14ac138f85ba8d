#pragma once
// A private X server for tests that watch the program's windows from
// outside: no window manager, so windows open where the program puts them
// and nothing else covers them. Include it after every other header: Xlib's
// macros (None, Status, Bool) clash with names in them.

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <X11/Xlib.h>

namespace tavro::test {

// Its screen is black until a window maps; display() is null when Xvfb
// could not be started.
class PrivateScreen {
public:
    PrivateScreen() {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipe_fds[1], 3);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-br", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        char text[16] = {};
        const auto n = ::read(pipe_fds[0], text, sizeof text - 1);
        ::close(pipe_fds[0]);
        if (n > 0) name_ = ":" + std::string(text, text + n - (text[n - 1] == '\n' ? 1 : 0));
        if (!name_.empty()) display_ = XOpenDisplay(name_.c_str());
    }
    ~PrivateScreen() {
        if (display_) XCloseDisplay(display_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Display* display() const { return display_; }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

}  // namespace tavro::test
