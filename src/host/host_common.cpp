// What every host shares: the tests and resolution of canonical paths on top
// of the host's own services.
#include "host/host.h"

bool resolve_full_path(std::string& result, std::string_view path, PathFailure* failure) {
    PathContext context;
    if (!host_path_context(context)) {
        if (failure != nullptr) {
            *failure = PATH_NO_CURRENT_DIR;
        }
        return false;
    }
    return resolve_path(result, path, context, failure);
}

bool is_directory(const std::string& path) {
    FileStatus status;
    return is_directory(path, status);
}

bool is_directory(const std::string& path, FileStatus& status) {
    bool answered = query_status(path, status);
    return is_drive_root(path) || (answered && status.is_directory);
}

bool is_plain_file(const std::string& path) {
    if (is_drive_root(path)) {
        return false;
    }
    FileStatus status;
    return query_status(path, status) && !status.is_directory && !status.is_special;
}
