#pragma once
// Collects the lines of the program's logger ("<level> <message>") while
// alive. A logger it had to make is dropped again, so later tests in the same
// process can set up their own.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging.hpp"

namespace tavro::test {

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
        logger_ = spdlog::get(kLoggerName);
        if (!logger_) {
            logger_ = std::make_shared<spdlog::logger>(kLoggerName);
            spdlog::register_logger(logger_);
            created_ = true;
        }
        sink_->set_pattern("%l %v");
        logger_->sinks().push_back(sink_);
        logger_->set_level(spdlog::level::info);
    }
    ~LogCapture() {
        std::erase(logger_->sinks(), sink_);
        if (created_) spdlog::drop(kLoggerName);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    int count_containing(std::string_view text) const {
        int n = 0;
        for (const auto& line : lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    bool logged(std::string_view text) const { return count_containing(text) > 0; }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> logger_;
    bool created_ = false;
};

}  // namespace tavro::test
