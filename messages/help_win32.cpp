// Windows: a local port is a COM number, COM11 and above as \\.\COMn; the
// adapters and programmers are found in the Device Manager, not with lsusb;
// there is no spidev.
#include "messages/help_platform.h"

namespace messages {

std::string_view HelpPortFirstLine() { return "  --port P      ポート: COM1〜COM10、COM11 以上のポート（\\\\.\\COM12 など）、\n"; }

std::string_view HelpProgrammerLines() {
  return "                ch341a:（最初の CH341A ライター）、ch341a:BUS-ADDR（USB のバス番号と\n"
         "                アドレスの CH341A。例: ch341a:1-4）、ch341a:INDEX（0 から数えて INDEX 番目の\n"
         "                CH341A）、";
}

std::string_view HelpMappingLines() {
  return "COMn は環境変数 EEP25_COMn で別のポートに対応付けられます（例: set EEP25_COM3=\\\\.\\COM12）。\n"
         "環境変数がないときは、ウィンドウの「ポートの割り当て」で保存した対応付けを使います\n"
         "（レジストリの HKEY_CURRENT_USER\\Software\\eep25\\eep25\\ports）。\n"
         "つないだアダプターの COM 番号は、デバイス マネージャーの「ポート (COM と LPT)」で確かめられます。\n";
}

}  // namespace messages
