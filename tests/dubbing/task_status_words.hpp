#pragma once
// Tests compare a task's status with the word the page and the database see,
// and print it as that word.

#include <ostream>
#include <string_view>

#include "core/records.hpp"

namespace tavro {

inline bool operator==(TaskStatus status, std::string_view word) { return task_status_word(status) == word; }
inline void PrintTo(TaskStatus status, std::ostream* out) { *out << task_status_word(status); }

}  // namespace tavro
