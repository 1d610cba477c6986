#include "messages/help_platform.h"

namespace messages {

std::string_view HelpPortFirstLine() { return "  --port P      ポート: COM1〜COM10、デバイスのパス（/dev/ttyUSB0 など）、\n"; }

std::string_view HelpProgrammerLines() {
  return "                ch341a:（最初の CH341A ライター）、ch341a:BUS-ADDR（lsusb のバス番号と\n"
         "                アドレスの CH341A。例: ch341a:1-4）、ch341a:INDEX（0 から数えて INDEX 番目の\n"
         "                CH341A）、spidev:/dev/spidevB.C（Linux カーネルの\n"
         "                spidev デバイス。Raspberry Pi など）、";
}

std::string_view HelpMappingLines() {
  return "COMn は環境変数 EEP25_COMn で別のデバイスに対応付けられます（例: EEP25_COM3=/dev/ttyUSB0）。\n"
         "環境変数がないときは、ウィンドウの「ポートの割り当て」で保存した対応付けを使います\n"
         "（~/.config/eep25/eep25.conf）。\n";
}

}  // namespace messages
