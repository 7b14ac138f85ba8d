#pragma once
// The clean-up of the Markdown an image-recognition answer carries, before it
// is written to the image's .md file and joined into the merged document.

#include <string>
#include <string_view>

namespace tavro {

// Turns HTML tables into pipe tables, breaks lines before the second and later
// circled numbers (① to ⑩) and then before the second and later choice letters
// (a to h followed by ".", "、" or "．"), collapses runs of blank lines and
// trims the result. Text outside tables keeps its bytes, except that lines are
// right-trimmed. Pure; callable from any thread. Invalid UTF-8 is read with
// U+FFFD in place of each bad sequence.
std::string clean_ocr_markdown(std::string_view text);

}  // namespace tavro
