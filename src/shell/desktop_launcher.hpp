#pragma once
// Shows files in the desktop's file manager over D-Bus and opens folder URIs
// with xdg-open. Safe to call from worker threads.

#include "core/desktop.hpp"

namespace tavro {

class DesktopLauncher final : public Launcher {
public:
    std::expected<void, std::string> show_item(const std::string& file_uri) override;
    std::expected<void, std::string> open_uri(const std::string& uri) override;
};

}  // namespace tavro
