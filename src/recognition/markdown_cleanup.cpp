/*
 * Turns OCR Markdown into tidier text in three passes. First HTML tables become pipe tables over
 * the whole text. Then each line is right-trimmed and cut before later circled numbers and later
 * choice letters. Last, runs of blank lines shrink to one. All regexes come from one lazily built
 * Patterns instance.
 */
#include "recognition/markdown_cleanup.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"
#include "core/unicode_regex.hpp"

namespace tavro {

namespace {

// Compiled on first use and then shared read-only (a function-local static
// is initialised exactly once, also when several threads get here at once).
struct Patterns {
    // The lazy (.*?) with dot-all stops each match at the first closing tag, so a nested table
    // ends the outer match early.
    UnicodeRegex table{"(?is)<table[^>]*>(.*?)</table>"};
    UnicodeRegex row{"(?is)<tr[^>]*>(.*?)</tr>"};
    UnicodeRegex cell{"(?is)<t[dh][^>]*>(.*?)</t[dh]>"};
    UnicodeRegex tag{"(?is)<[^>]+>"};
    UnicodeRegex circle{"[①②③④⑤⑥⑦⑧⑨⑩]"};
    // \b under UCP: a letter right after a CJK character or a digit is inside
    // a word, so "题A." is not a choice.
    UnicodeRegex option{"(?i)\\b([a-h])[\\.、．]\\s*"};
    // Three or more newlines, that is two or more blank lines in a row.
    UnicodeRegex blank_run{"\\n{3,}"};
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

void replace_every(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos);
    text = std::move(out);
}

std::string cell_text(std::string_view html) {
    // Tags become spaces rather than nothing, so the words of neighbouring tags stay apart; the
    // trim below drops the edge spaces.
    std::string text = patterns().tag.replace_all(html, " ");
    // In this order, each over the whole text: "&amp;lt;" ends as "<".
    replace_every(text, "&nbsp;", " ");
    replace_every(text, "&amp;", "&");
    replace_every(text, "&lt;", "<");
    replace_every(text, "&gt;", ">");
    replace_every(text, "&quot;", "\"");
    std::string cell(trim(text));
    // Escaping the pipes keeps a cell's text from adding columns to its row.
    replace_every(cell, "|", "\\|");
    return cell;
}

std::string row_line(const std::vector<std::string>& cells, std::size_t columns) {
    std::string line = "|";
    for (std::size_t c = 0; c < columns; ++c) {
        line += ' ';
        // Rows shorter than the widest get empty cells, so every line has `columns` cells.
        if (c < cells.size()) line += cells[c];
        line += " |";
    }
    line += '\n';
    return line;
}

std::string pipe_table(std::string_view inside) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : patterns().row.find_all(inside)) {
        std::vector<std::string> cells;
        for (const auto& cell : patterns().cell.find_all(row.group1)) cells.push_back(cell_text(cell.group1));
        if (!cells.empty()) rows.push_back(std::move(cells));
    }
    // A table with no td/th cells becomes empty text, so its HTML disappears entirely.
    if (rows.empty()) return {};
    std::size_t columns = 0;
    for (const auto& cells : rows) columns = std::max(columns, cells.size());

    // The first row found serves as the header, followed by the separator line; for example, 3
    // columns give "| --- | --- | --- |".
    std::string table = row_line(rows.front(), columns);
    table += '|';
    for (std::size_t c = 0; c < columns; ++c) table += " --- |";
    table += '\n';
    for (std::size_t r = 1; r < rows.size(); ++r) table += row_line(rows[r], columns);
    return table;
}

std::string convert_tables(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    for (const auto& table : patterns().table.find_all(text)) {
        // Text between tables is copied unchanged, using the match's begin and end as byte offsets
        // into `text`.
        out.append(text.substr(pos, table.begin - pos));
        out.append(pipe_table(table.group1));
        pos = table.end;
    }
    out.append(text.substr(pos));
    return out;
}

// Cuts before the second and every later match, right-trimming each piece.
std::vector<std::string_view> cut_at_matches(std::string_view piece, const UnicodeRegex& pattern) {
    const auto matches = pattern.find_all(piece);
    // Zero or one match leaves the line whole, so a single ① or a single "A." never splits.
    if (matches.size() < 2) return {piece};
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 1; i < matches.size(); ++i) {
        // The first match stays in the leading piece: "1 ①x ②y" gives "1 ①x" and "②y".
        pieces.push_back(trim_end(piece.substr(start, matches[i].begin - start)));
        start = matches[i].begin;
    }
    pieces.push_back(trim_end(piece.substr(start)));
    return pieces;
}

// Splits like a line iterator: "\r\n" is one break and a final "\n" opens
// no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        std::string_view line = text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    return lines;
}

}  // namespace

std::string clean_ocr_markdown(std::string_view input) {
    const std::string valid = is_valid_utf8(input) ? std::string(input) : lossy_utf8(input);
    const std::string text = convert_tables(valid);

    std::vector<std::string_view> lines;
    for (std::string_view line : split_lines(text)) {
        line = trim_end(line);
        // A whitespace-only line is kept as an empty line, so paragraph breaks survive until
        // blank_run collapses them.
        if (trim(line).empty()) {
            lines.emplace_back();
            continue;
        }
        // Circled numbers cut first, then each piece is cut at choice letters on its own, so a
        // piece needs two options of its own to split.
        for (std::string_view piece : cut_at_matches(line, patterns().circle))
            for (std::string_view part : cut_at_matches(piece, patterns().option)) lines.push_back(part);
    }

    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined.append(lines[i]);
    }
    // Replacing with "\n\n" leaves at most one blank line; the final trim drops blank lines at
    // both ends.
    return std::string(trim(patterns().blank_run.replace_all(joined, "\n\n")));
}

}  // namespace tavro
