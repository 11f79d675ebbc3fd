// A folder of the test's own under the system's temporary folder, removed
// with everything in it when the object goes.
#pragma once

#include <string>

struct scratch_dir {
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    // The path of `name` inside the folder.
    std::string path(const std::string& name) const;
    std::string root;
};
