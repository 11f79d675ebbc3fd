/*
 * Gives each object its own newly made temporary folder and deletes the whole tree when the object
 * is destroyed.
 */
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

scratch_dir::scratch_dir()
{
    // temp_directory_path honours TMPDIR.
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "zarn-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so root takes the name it made; a failure is
    // recorded without ending the test.
    if (error || mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "can't make a scratch folder from " << pattern;
    }
    root = pattern;
}

scratch_dir::~scratch_dir()
{
    std::error_code ignored;
    // Errors are swallowed so the destructor never throws.
    std::filesystem::remove_all(root, ignored);
}

std::string scratch_dir::path(const std::string& name) const
{
    return root + "/" + name;
}
