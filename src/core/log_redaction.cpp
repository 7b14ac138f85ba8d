/*
 * Hides credentials in URLs before log lines reach their sinks. RedactingSink wraps a list of
 * target sinks: a message whose text contains "://" is copied with its text passed through
 * redact_url_credentials, and every message is then handed to each target whose level admits it.
 * The rewrite masks each URL authority up to its last '@'.
 */
#include "core/log_redaction.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>

namespace tavro {

namespace {

bool ends_authority(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' ||
           c == '\'' || c == '<' || c == '>';
}

class RedactingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit RedactingSink(std::vector<spdlog::sink_ptr> targets) : targets_(std::move(targets)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        // Messages without "://" go on unchanged, with no copy.
        if (payload.find("://") == std::string_view::npos) return forward(msg);
        const std::string redacted = redact_url_credentials(payload);
        spdlog::details::log_msg copy = msg;
        // The copy's payload views `redacted`, which lives until this method returns.
        copy.payload = spdlog::string_view_t(redacted.data(), redacted.size());
        forward(copy);
    }
    void flush_() override {
        for (const auto& target : targets_) target->flush();
    }
    // The targets format the lines, so the pattern is theirs.
    void set_pattern_(const std::string& pattern) override {
        for (const auto& target : targets_) target->set_pattern(pattern);
    }
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
        // Each target needs its own formatter, so the given one is cloned once per target.
        for (const auto& target : targets_) target->set_formatter(formatter->clone());
    }

private:
    void forward(const spdlog::details::log_msg& msg) {
        for (const auto& target : targets_)
            if (target->should_log(msg.level)) target->log(msg);
    }

    std::vector<spdlog::sink_ptr> targets_;
};

}  // namespace

std::string redact_url_credentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (std::size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos;
         scheme_end = text.find("://", done)) {
        const std::size_t authority = scheme_end + 3;
        std::size_t end = authority;
        while (end < text.size() && !ends_authority(text[end])) ++end;
        const std::size_t at = text.substr(authority, end - authority).rfind('@');
        out.append(text.substr(done, authority - done));
        if (at != std::string_view::npos) {
            out += "***";
            out.append(text.substr(authority + at, end - authority - at));
        } else {
            out.append(text.substr(authority, end - authority));
        }
        done = end;
    }
    out.append(text.substr(done));
    return out;
}

spdlog::sink_ptr make_redacting_sink(std::vector<spdlog::sink_ptr> targets) {
    return std::make_shared<RedactingSink>(std::move(targets));
}

}  // namespace tavro
