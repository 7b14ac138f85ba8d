/*
 * Joins an error and every cause below it into one line, outermost message first.
 */
#include "core/error.hpp"

namespace tavro {

std::string Error::chain() const {
    std::string text = message_;
    for (const Error* link = cause_.get(); link != nullptr; link = link->cause_.get()) {
        text += ": ";
        text += link->message_;
    }
    return text;
}

}  // namespace tavro
