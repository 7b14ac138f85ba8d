#pragma once
// Errors are values: an outermost message the user sees, and an optional
// cause chain that only failure log lines print.

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace tavro {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    // The first link only: what a command answers and what a task row stores.
    const std::string& message() const noexcept { return message_; }
    const Error* cause() const noexcept { return cause_.get(); }
    // Every link, outermost first, joined by ": " (for "生成失败 batch={}: {:#}").
    std::string chain() const;

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(std::string message, Error cause) {
    return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}

// Wraps a failure under a context message; the maker runs only on failure.
template <class T, class Maker>
std::expected<T, Error> with_error_context(std::expected<T, Error> result, Maker&& maker) {
    if (result) return result;
    return std::unexpected<Error>(Error(std::forward<Maker>(maker)(), std::move(result.error())));
}

// The display text of an error: its outermost message, never the chain.
inline std::string error_to_string(Error error) { return error.message(); }

// Converts a chained result into the text-error form that jobs return.
template <class T>
std::expected<T, std::string> to_text_result(std::expected<T, Error> result) {
    if (result) {
        if constexpr (std::is_void_v<T>) return {};
        else return std::move(*result);
    }
    return std::unexpected<std::string>(result.error().message());
}

}  // namespace tavro
