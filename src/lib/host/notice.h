// One desktop notification, as a host shows it: the login run works out its words
// (lib/commands/install_notice.h) and the host shows them. A plain value; safe from any thread.
#pragma once

#include <string>

namespace quillbeat {

// A title line and a body of one or more lines joined by "\n". Notification servers may read a body
// as markup (the title never), so in the body "&", "<" and ">" are written "&amp;", "&lt;" and "&gt;";
// the title is plain text.
struct Notice {
  std::string title;
  std::string body;

  bool operator==(const Notice&) const = default;
};

}  // namespace quillbeat
