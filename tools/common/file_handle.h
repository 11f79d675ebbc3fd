// A FILE* that closes itself: for files a function reads or writes and
// closes on every way out. Writers that must know whether the last bytes
// reached the disk close explicitly (close_file) and check the result.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct file_closer {
    void operator()(FILE* file) const { fclose(file); }
};

using file_handle = std::unique_ptr<FILE, file_closer>;

// fopen; an empty handle (and errno set) when the file can't be opened.
inline file_handle open_file(const std::string& path, const char* mode)
{
    return file_handle(fopen(path.c_str(), mode));
}

// Closes the file now; false when the close (a write-back) fails.
inline bool close_file(file_handle* file)
{
    return fclose(file->release()) == 0;
}
