#pragma once
// The desktop launcher under --automation: it records each URI it is asked
// to show or open, in order, and launches nothing. The test session's bus
// would otherwise D-Bus-activate whatever file manager the machine has (or
// xdg-open would start one), leaving windows and processes behind that
// outlive the test; what a test checks is what the program asked for.

#include <memory>

#include "core/desktop.hpp"
#include "shell/automation_record.hpp"

namespace tavro {

class RecordingLauncher final : public Launcher {
public:
    explicit RecordingLauncher(std::shared_ptr<AutomationRecord> record) : record_(std::move(record)) {}
    std::expected<void, std::string> show_item(const std::string& file_uri) override;
    std::expected<void, std::string> open_uri(const std::string& uri) override;

private:
    std::shared_ptr<AutomationRecord> record_;
};

}  // namespace tavro
