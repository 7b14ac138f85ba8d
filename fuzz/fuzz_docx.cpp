// Imported .docx files: the zip container and the document.xml scanner.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "dubbing/docx_reader.hpp"
#include "scratch_folder.hpp"

namespace {
// One scratch file for the whole run; libFuzzer calls the target from one thread.
const std::filesystem::path& scratch_file() {
    static const tavro::fuzz::ScratchFolder folder("tavro-fuzz-docx-");
    static const std::filesystem::path path = folder.path() / "input.docx";
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // the scanner is given valid UTF-8, as the zip reader hands it over
    if (!tavro::is_valid_utf8(tavro::scan_docx_xml(tavro::lossy_utf8(bytes)).value_or(""))) __builtin_trap();
    {
        std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    (void)tavro::read_docx_text(scratch_file());
    return 0;
}
