#include "core/proc_stat.hpp"

#include <fstream>
#include <iterator>

namespace tavro {

std::optional<std::vector<std::string>> split_proc_stat(std::string_view stat_text) {
    const std::size_t name_end = stat_text.rfind(')');
    if (name_end == std::string_view::npos) return std::nullopt;
    std::vector<std::string> fields;
    std::string_view rest = stat_text.substr(name_end + 1);
    for (;;) {
        const std::size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        fields.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    return fields;
}

std::optional<std::vector<std::string>> proc_stat_fields(long long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
    if (!file) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return split_proc_stat(text);
}

}  // namespace tavro
