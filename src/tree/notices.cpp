/*
 * Appends text to a holder and raises its count in step; hold_message adds no line feed of its
 * own, unlike hold_notice.
 */
#include "tree/notices.h"

void hold_notice(HeldNotices& held, std::string_view path, std::string_view reason) {
    held.text += "cannot read ";
    held.text += path;
    held.text += ": ";
    held.text += reason;
    held.text += '\n';
    ++held.count;
}

void hold_message(HeldNotices& held, std::string_view line) {
    held.text += line;
    ++held.count;
}

void hold_all(HeldNotices& held, const HeldNotices& more) {
    held.text += more.text;
    held.count += more.count;
}
