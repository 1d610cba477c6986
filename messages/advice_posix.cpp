#include "messages/advice.h"

namespace messages {

std::string MissingComPortAdvice(int, const std::string& variable) {
  return "アダプターが接続されているか確認してください。別のデバイスを使う場合は環境変数 " + variable +
         " で指定します（例: " + variable + "=/dev/ttyUSB0）。";
}

std::string PortAccessAdvice() {
  return "Debian や Ubuntu では、ユーザーを dialout グループに加え（sudo adduser $USER dialout）、"
         "ログインし直してください。";
}

std::string UsbAccessAdvice() {
  return "eep25 の Debian パッケージは、ログイン中のユーザーに CH341A と FTDI のボードを使わせる udev の規則"
         "（/usr/lib/udev/rules.d/70-eep25.rules）を入れます。パッケージを入れた後は、ライターを抜き差ししてください。\n"
         "パッケージを使わないときは、その規則を /etc/udev/rules.d/ に置いてください。";
}

std::string LineSpeedExample() { return "（例: stty -F /dev/ttyUSB0 9600、または EEP25_COM3=/dev/ttyUSB0?baud=9600）"; }

}  // namespace messages
