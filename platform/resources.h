// Win32 resources of a module file, for the files of the POSIX Win32 layer.
// Not part of its interface: nothing outside platform/ includes this.
//
// A shared object carries its resources as a compiled resource file (the
// .res format that resource compilers write) in an ELF section named
// ".qorres"; qortiffn's build puts its version information there.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

namespace qorwin32 {

// Resource types.
enum : uint16_t { RESOURCE_TYPE_VERSION = 16 };

// Reads the data of the resource of numeric `type` and `name` (the first of
// that type when no resource has that name) from the module file at `path`.
// False with the Win32 error in `error`: the file's own error when it cannot
// be read, ERROR_RESOURCE_DATA_NOT_FOUND when it carries no resources,
// ERROR_RESOURCE_TYPE_NOT_FOUND when none of `type`.
bool ReadModuleResource(const std::string& path, uint16_t type, uint16_t name, std::string* data, DWORD* error);

}  // namespace qorwin32
