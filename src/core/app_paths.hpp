#pragma once
// Where the program keeps its data: everything under data/ beside the
// executable (a portable folder); nothing comes from settings or arguments.

#include <filesystem>

namespace tavro {

// Folder of the running executable (/proc/self/exe, symlinks resolved);
// else the current folder; else ".". Never fails.
std::filesystem::path exe_dir();

// exe_dir()/data, created with its parents on every call (errors ignored).
std::filesystem::path data_dir();

struct AppPaths {
    std::filesystem::path db_path;     // data/tavrotts_tasks.db
    std::filesystem::path output_dir;  // data/tts_output
};

// The database path and output folder. Moves a database left beside the
// executable by older versions into data/ when data/ has none; never
// replaces one already there; errors are ignored. Creates only data/.
AppPaths app_paths();

// The same, rooted at a given program folder (what the above use with exe_dir()).
std::filesystem::path data_dir_in(const std::filesystem::path& exe_folder);
AppPaths app_paths_in(const std::filesystem::path& exe_folder);

}  // namespace tavro
