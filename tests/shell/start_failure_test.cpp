// A start that cannot go on, seen as a person who started the program from a
// desktop menu sees it: on a private Xvfb screen, a task database that is not
// SQLite, or that another process holds locked, brings up the program's own
// dialog with the reason. Closing it ends the program with 101 and the reason
// as one line on standard error, and the database file is byte for byte as
// it was. A picture of each dialog goes beside the end-to-end tests' output.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "support/test_support.hpp"

// Xlib last: its macros (None, Status, Bool) would clash with the names above.
#include "shell/program_on_screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace tavro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::ProgramOnScreen;
using test::TempDir;

std::string window_name(Display* display, Window window) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, net_name, 0, 256, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return name;
}

// The program's viewable top-level window with this title (the screen has
// no window manager: top-level windows are the root's children).
std::optional<Window> find_window(Display* display, const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            window_name(display, children[i]) == title)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// The window's pixels once its text is drawn (a blank dialog has a colour
// or two; drawn text and buttons give many).
struct Picture {
    int width = 0, height = 0;
    std::string rgb;  // 3 bytes per pixel, row after row
    std::size_t colours = 0;
};

Picture picture_of(Display* display, Window window) {
    Picture picture;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return picture;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return picture;
    picture.width = attributes.width;
    picture.height = attributes.height;
    std::set<unsigned long> colours;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);  // Xvfb's 24-bit TrueColor
            colours.insert(pixel);
            picture.rgb += {char((pixel >> 16) & 0xff), char((pixel >> 8) & 0xff), char(pixel & 0xff)};
        }
    picture.colours = colours.size();
    XDestroyImage(image);
    return picture;
}

bool save_png(const Picture& picture, const fs::path& path) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(picture.rgb.data()),
                                                 GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height,
                                                 picture.width * 3, nullptr, nullptr);
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

// As the window's close button would: the dialog answers and the program goes on ending.
void ask_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

struct Ended {
    bool exited = false;
    int status = -1;
};

Ended wait_for_end(pid_t pid) {
    Ended ended;
    int status = 0;
    const bool gone = test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!gone) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return ended;
    }
    ended.exited = WIFEXITED(status);
    ended.status = ended.exited ? WEXITSTATUS(status) : -1;
    return ended;
}

// Another process's write lock on the database, held for its lifetime. The
// caller must not open and close the file meanwhile: closing any descriptor
// of a file drops the process's POSIX locks on it.
class HeldLock {
public:
    explicit HeldLock(const fs::path& db) {
        if (sqlite3_open(db.c_str(), &db_) != SQLITE_OK) return;
        held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~HeldLock() { sqlite3_close_v2(db_); }  // ends the transaction, which wrote nothing
    bool held() const { return held_; }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

// A small task database of another program's making: one table, one row.
void write_other_database(const fs::path& db) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle, "CREATE TABLE other(x); INSERT INTO other VALUES ('kept');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close_v2(handle);
}

using StartFailure = ProgramOnScreen;

TEST_F(StartFailure, TheReasonShowsInADialogAndTheDatabaseStaysAsItWas) {
    struct Case {
        const char* what;
        const char* picture;
        std::string reason;
        std::function<void(const fs::path&)> make;  // the database file
        bool locked = false;                         // held by another process during the start
    };
    const Case cases[] = {
        {"a file that is not a database", "start_failure_not_sqlite.png", "初始化数据库失败: file is not a database",
         [](const fs::path& db) {
             std::string text = "这是一个文本文件，不是数据库。\n";
             for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
             test::write_file(db, text);
         }},
        {"a database another process holds locked", "start_failure_locked.png", "初始化数据库失败: database is locked",
         write_other_database, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const fs::path app = root / "app";
        const fs::path db = app / "data" / "tavrotts_tasks.db";
        fs::create_directories(db.parent_path());
        fs::copy_file(TAVRO_APP_BINARY, app / "tavro_tts");
        c.make(db);
        const std::string before = test::read_file(db);
        std::unique_ptr<HeldLock> lock;
        if (c.locked) {
            lock = std::make_unique<HeldLock>(db);
            ASSERT_TRUE(lock->held());
        }
        const fs::path errors = root / "stderr.txt";

        const pid_t pid = ::fork();
        if (pid == 0) {
            test::use_private_desktop(screen_, root.path());
            const int out = ::open("/dev/null", O_WRONLY);
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            const std::string program = (app / "tavro_tts").string();
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }

        Display* display = screen_.display();
        std::optional<Window> dialog;
        Picture picture;
        const bool drawn = test::eventually([&] {
            if (!dialog) dialog = find_window(display, "Tavro_TTS");
            if (dialog) picture = picture_of(display, *dialog);
            return picture.colours >= 16;
        });
        EXPECT_TRUE(drawn) << "no dialog titled Tavro_TTS was drawn";
        if (drawn) {
            const fs::path saved = fs::path(TAVRO_BUILD_DIR) / "tests" / "e2e" / c.picture;
            EXPECT_TRUE(save_png(picture, saved)) << saved;
            ask_to_close(display, *dialog);
        }
        const Ended ended = wait_for_end(pid);
        lock.reset();
        EXPECT_TRUE(ended.exited);
        EXPECT_EQ(ended.status, 101);
        EXPECT_EQ(test::read_file(errors), c.reason + "\n");
        const std::string after = test::read_file(db);
        EXPECT_TRUE(after == before) << "the database file changed: " << before.size() << " bytes before, "
                                     << after.size() << " after";
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            EXPECT_FALSE(fs::exists(db.string() + suffix)) << suffix;
    }
}

}  // namespace
}  // namespace tavro
