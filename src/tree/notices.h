// Notices found away from the report (by a worker reading ahead, or while a
// directory is read) are held with what they concern, and written when the
// report reaches it, so that they come in the order of a sequential run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct HeldNotices {
    std::string text;
    std::size_t count = 0;
};

// "cannot read %s: %s\n": what could not be read and why. Every notice makes
// the exit status 2.
void hold_notice(HeldNotices& held, std::string_view path, std::string_view reason);
// A message that counts like a notice ("malloc error").
void hold_message(HeldNotices& held, std::string_view line);
// Appends what more holds, in its order.
void hold_all(HeldNotices& held, const HeldNotices& more);
