#pragma once

// A small real file system for a test: a tmpfs of a given size, mounted in a
// mount namespace of a child process of its own (through a user namespace
// where the test does not run as root). The body runs in that child and
// answers with what it found wrong; nothing is left mounted afterwards.
#include <functional>
#include <optional>
#include <string>

namespace ku::ZARN::test {

// The body's answer (empty when all was well), or nothing when no such file
// system can be made here.
std::optional<std::string> onSmallFileSystem(size_t bytes, const std::function<std::string(const std::string& dir)>& body);

// Fills the file system of the folder with one file until the disk is full;
// the file's path.
std::string fillDisk(const std::string& dir);

} // namespace ku::ZARN::test
