// Notification bodies as the notification server receives them.
#include <gtest/gtest.h>

#include "shell/gtk/notify.h"

namespace tivli::gtkshell {
namespace {

TEST(NotificationBody, MarkupIsShownAsWritten) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Proje teslim edildi: çiğdem", "Proje teslim edildi: çiğdem"},
      {"<b>kalın</b> & <i>eğik</i>", "&lt;b&gt;kalın&lt;/b&gt; &amp; &lt;i&gt;eğik&lt;/i&gt;"},
      {"<a href=\"https://x.example/\">tıkla</a>", "&lt;a href=&quot;https://x.example/&quot;&gt;tıkla&lt;/a&gt;"},
      {"<img src='x'/>", "&lt;img src=&apos;x&apos;/&gt;"},
      {"&amp; already", "&amp;amp; already"},
      {"kırık \xff bayt", "kırık \xef\xbf\xbd bayt"},  // invalid UTF-8: the replacement character
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_body(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tivli::gtkshell
