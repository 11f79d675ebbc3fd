/*
 * Reads and writes whole files as raw bytes, and splits text into lines for tests that inspect
 * what a program printed.
 */
#include "text.h"

#include <fstream>
#include <sstream>

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

std::vector<uint8_t> read_bytes(const std::string& path)
{
    const std::string data = read_file(path);
    return std::vector<uint8_t>(data.begin(), data.end());
}

void write_file(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline and yields no empty line after a final one: "a\n\nb\n" gives "a",
    // "", "b".
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
