#pragma once
// What the program asks of the desktop: file dialogs and showing a file in the
// file manager. The window shell implements both interfaces; the commands only
// see these, so they run headless in tests.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

// One dialog filter: its display name and extensions (lower case, no dot).
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;

    // One glob per extension that matches every letter case ("*.[wW][aA][vV]"):
    // users expect CLIP.MP4 to show up, and GTK's globs are case-sensitive.
    std::vector<std::string> glob_patterns() const;
};

enum class DialogKind { save_file, open_file, pick_folder };

// Everything a dialog shows. No dialog sets a starting folder.
struct DialogSpec {
    DialogKind kind = DialogKind::open_file;
    std::string title;
    std::vector<FileFilter> filters;            // in display order
    std::optional<std::string> suggested_name;  // save dialogs only
};

DialogSpec save_audio_dialog_spec(std::string default_name);  // pick_save_path
DialogSpec text_file_dialog_spec();                          // pick_text_file
DialogSpec audio_file_dialog_spec();                         // pick_audio_file
DialogSpec asr_folder_dialog_spec();                         // pick_asr_folder
DialogSpec ocr_folder_dialog_spec();                         // pick_ocr_folder

// The chosen path as display text, or nullopt when the user cancelled.
using DialogAnswer = std::function<void(std::optional<std::string>)>;

// Shows system dialogs. `show` may return before the dialog closes; `answer`
// is called exactly once, on any thread, after it closed.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void show(const DialogSpec& spec, DialogAnswer answer) = 0;

    void ask_save_path(std::string default_name, DialogAnswer answer) {
        show(save_audio_dialog_spec(std::move(default_name)), std::move(answer));
    }
    void ask_text_file(DialogAnswer answer) { show(text_file_dialog_spec(), std::move(answer)); }
    void ask_audio_file(DialogAnswer answer) { show(audio_file_dialog_spec(), std::move(answer)); }
    void ask_asr_folder(DialogAnswer answer) { show(asr_folder_dialog_spec(), std::move(answer)); }
    void ask_ocr_folder(DialogAnswer answer) { show(ocr_folder_dialog_spec(), std::move(answer)); }
};

// Starts desktop programs by URI only: a path never becomes an argument word
// of a launcher, where a leading "-" would read as an option. Both calls are
// made from worker threads and must not wait for the launched program.
class Launcher {
public:
    virtual ~Launcher() = default;
    // org.freedesktop.FileManager1.ShowItems([file_uri], "") on the session bus:
    // the file manager opens the parent folder with the item selected.
    // The error is the failure's own text (for example the D-Bus error message).
    virtual std::expected<void, std::string> show_item(const std::string& file_uri) = 0;
    // Opens a URI with the desktop's default handler (a folder URI opens the
    // file manager there).
    virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
};

}  // namespace tavro
