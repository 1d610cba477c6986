#include "messages/display_messages.h"

#include "messages/echo.h"

namespace messages {
namespace {

constexpr char kTryVirtualJa[] = "デスクトップのセッションから起動するか、仮想ディスプレイで試してください: xvfb-run eep25\n";
constexpr char kTryVirtualEn[] = "Run it from a desktop session, or try it on a virtual display: xvfb-run eep25\n";

}  // namespace

std::string DescribeNoDisplay(const std::string& platform) {
  if (platform.empty())
    return std::string("eep25 はデスクトップのプログラムで、ディスプレイが必要ですが、"
                       "DISPLAY も WAYLAND_DISPLAY も設定されていません。\n") +
           kTryVirtualJa +
           "eep25 is a desktop program and needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is set.\n" +
           kTryVirtualEn;
  return "eep25 はデスクトップのプログラムで、ディスプレイが必要ですが、DISPLAY が設定されていません"
         "（プラットフォームは " + platform + "）。\n" + kTryVirtualJa +
         "eep25 is a desktop program and needs a display, but DISPLAY is not set (the platform is " + platform +
         ").\n" + kTryVirtualEn;
}

std::string DescribeUnusableDisplay(const std::string& display, XDisplayFault fault) {
  std::string ja;
  std::string en;
  switch (fault) {
    case XDisplayFault::BadName:
      ja = "eep25 は X ディスプレイの名前「" + display + "」を読めません（:0 や host:0.0 のように書きます）。\n"
           "DISPLAY の値を確認してください。\n";
      en = "eep25 cannot read the X display name \"" + display + "\" (it is written like :0 or host:0.0).\n"
           "Check the value of DISPLAY.\n";
      break;
    case XDisplayFault::NoSuchScreen:
      ja = "X ディスプレイ「" + display + "」には、その番号の画面がありません。\n"
           "DISPLAY の値を確認してください。\n";
      en = "The X display \"" + display + "\" has no screen of that number.\nCheck the value of DISPLAY.\n";
      break;
    case XDisplayFault::Unreachable:
      ja = "eep25 は X ディスプレイ「" + display + "」に接続できませんでした。\n"
           "X サーバーが動いているか、DISPLAY の値と接続の許可（xhost、XAUTHORITY）を確認してください。\n";
      en = "eep25 cannot connect to the X display \"" + display + "\".\n"
           "Check that the X server runs, the value of DISPLAY and the permission to connect (xhost, XAUTHORITY).\n";
      break;
  }
  return ja + "仮想ディスプレイで試すには: xvfb-run eep25\n" + en + "To try it on a virtual display: xvfb-run eep25\n";
}

std::string DescribeUnusableWayland(const std::string& display, WaylandFault fault) {
  std::string ja;
  std::string en;
  switch (fault) {
    case WaylandFault::Unreachable:
      ja = "eep25 は Wayland ディスプレイ「" + display + "」に接続できませんでした。\n"
           "Wayland のコンポジターが動いているか、WAYLAND_DISPLAY と XDG_RUNTIME_DIR の値を確認してください。\n";
      en = "eep25 cannot connect to the Wayland display \"" + display + "\".\n"
           "Check that the Wayland compositor runs, and the values of WAYLAND_DISPLAY and XDG_RUNTIME_DIR.\n";
      break;
    case WaylandFault::NoPlatform:
      ja = "eep25 はデスクトップのプログラムで、ディスプレイが必要ですが、WAYLAND_DISPLAY（「" + display +
           "」）だけが設定されていて、この Qt には Wayland のプラットフォームがありません。\n"
           "X ディスプレイ（DISPLAY）を設定するか、Qt の Wayland のプラグイン（qt6-wayland）を入れてください。\n";
      en = "eep25 is a desktop program and needs a display, but only WAYLAND_DISPLAY (\"" + display +
           "\") is set, and this Qt has no Wayland platform.\n"
           "Set an X display (DISPLAY), or install Qt's Wayland plugin (qt6-wayland).\n";
      break;
  }
  return ja + "仮想ディスプレイで試すには: xvfb-run eep25\n" + en + "To try it on a virtual display: xvfb-run eep25\n";
}

std::string DescribeUnknownPlatform(const std::string& named, const std::vector<std::string>& available) {
  std::string ja;
  std::string en;
  for (const std::string& key : available) {
    ja += (ja.empty() ? "" : "、") + key;
    en += (en.empty() ? "" : ", ") + key;
  }
  return "eep25 はデスクトップのプログラムですが、ディスプレイに使う Qt のプラットフォーム「" + EchoText(named) +
         "」がこの Qt にはありません（あるのは " + ja + "）。\n"
         "QT_QPA_PLATFORM（または -platform）の値を確認してください。\n"
         "仮想ディスプレイで試すには: xvfb-run eep25\n"
         "eep25 is a desktop program, but this Qt has no platform \"" + EchoText(named) + "\" to show it (it has " +
         en + ").\nCheck the value of QT_QPA_PLATFORM (or -platform).\n"
         "To try it on a virtual display: xvfb-run eep25\n";
}

}  // namespace messages
