#pragma once
// The five file dialogs as GtkFileChooserNative (the desktop portal when one
// runs, GTK's own dialog otherwise), modal over the main window. Answers come
// from the dialog's asynchronous "response", so no nested main loop runs.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/desktop.hpp"
#include "shell/media_scope.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tavro {

class GtkDialogs final : public Dialogs {
public:
    // `parent` is looked up on the main thread each time (it may not exist yet).
    explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
    void show(const DialogSpec& spec, DialogAnswer answer) override;

private:
    std::function<GtkWindow*()> parent_;
};

// Answers from answers queued by a test (with --automation only); shows the
// real dialog when the queue is empty.
class QueuedDialogs final : public Dialogs {
public:
    explicit QueuedDialogs(std::shared_ptr<Dialogs> fallback) : fallback_(std::move(fallback)) {}
    void queue_answer(std::optional<std::string> answer);
    void show(const DialogSpec& spec, DialogAnswer answer) override;

private:
    std::shared_ptr<Dialogs> fallback_;
    std::mutex mutex_;
    std::deque<std::optional<std::string>> answers_;
};

// Lets the media route serve whatever the user picked in this run.
class ScopeRecordingDialogs final : public Dialogs {
public:
    ScopeRecordingDialogs(std::shared_ptr<Dialogs> inner, std::shared_ptr<MediaScope> scope)
        : inner_(std::move(inner)), scope_(std::move(scope)) {}
    void show(const DialogSpec& spec, DialogAnswer answer) override;

private:
    std::shared_ptr<Dialogs> inner_;
    std::shared_ptr<MediaScope> scope_;
};

}  // namespace tavro
