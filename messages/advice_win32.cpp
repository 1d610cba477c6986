// Windows: a USB serial adapter appears in the Device Manager under
// "ポート (COM と LPT)" with the COM number its driver gave it; the window
// offers COM1 to COM10 only, and the adapter's port settings can move it
// there. The Win32 backend keeps the speed a port has unless ?baud= asks for
// one, and "\\.\COMn" is the name that reaches every COM number.
#include "messages/advice.h"

namespace messages {

std::string MissingComPortAdvice(int portNumber, const std::string& variable) {
  const std::string port = "COM" + std::to_string(portNumber);
  return "アダプターが接続されているか確認してください。選んだ " + port +
         " が、デバイス マネージャーの「ポート (COM と LPT)」に表示されるアダプターの番号と同じかも確かめてください。\n"
         "アダプターが表示されないときは、そのドライバー（FTDI、CH340、CP210x など）をインストールします。\n"
         "番号が COM11 以上のときは、ポートのプロパティの「ポートの設定」→「詳細設定」で COM1〜COM10 のどれかに変更するか、"
         "ウィンドウのツールメニューの「ポートの割り当て(P)…」で " + port + " に割り当てます"
         "（環境変数でも指定できます。例: " + variable + "=\\\\.\\COM12）。";
}

std::string PortAccessAdvice() {
  return "ほかのプログラムやユーザーがこのポートを使っていないか、管理者の権限が必要な設定になっていないかを確認してください。";
}

std::string UsbAccessAdvice() {
  return "ほかのプログラム（メーカーのツールなど）がライターを開いていないかと、そのドライバーを"
         "デバイス マネージャー → デバイスのプロパティ → ドライバー で確認してください。"
         "libusb で使うには WinUSB ドライバー（Zadig で入れます）が要ります。";
}

std::string LineSpeedExample() {
  return "（例: 環境変数 EEP25_COM3=\\\\.\\COM3?baud=9600 を設定してから起動する）";
}

}  // namespace messages
