// Whole files and lines of text, for the tests that read what a program
// wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The whole file, empty when it cannot be read.
std::string read_file(const std::string& path);
std::vector<uint8_t> read_bytes(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// The lines of `text`, without their line ends.
std::vector<std::string> split_lines(const std::string& text);
