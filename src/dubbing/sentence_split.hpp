#pragma once
// Cutting a dubbing text into the sentences that become its tasks.

#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// Cuts valid UTF-8 text after ! ; ? ！ ； ？ 。, trims every piece, then merges
// short pieces (14 characters or fewer) into their neighbours so that a
// result of two or more segments has no short segment. A single piece is
// returned as it is. Blank text gives an empty list. Runs in linear time.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace tavro
