#include "messages/cli_messages.h"

#include <csignal>
#include <string>
#include <system_error>

#include "messages/chip_messages.h"
#include "messages/help_platform.h"
#include "messages/messages.h"
#include "messages/echo.h"

namespace messages {

// ---------------------------------------------------------------- help and usage

namespace {

constexpr std::string_view kUsage =
    "使い方: eep25-cli [--port P] [--chip NAME [--page N]] [--no-probe] [--format F] [--verbose]\n"
    "        read [--no-verify] FILE |\n"
    "        write [--all] [--unprotect] [--no-verify] [--force] FILE |\n"
    "        compare [--diff [--color WHEN]] [--force] FILE | dump [--no-verify]\n"
    "       eep25-cli job check JOB [--db URL] | job log JOB [--db URL] [--format csv|jsonl] |\n"
    "        job run JOB --port P [--port P ...] [--station NAME] [--count N] [--once] [--color WHEN] [--db URL]";

// The help, with the lines that name things of the system in between
// (messages/help_platform.h).
constexpr std::string_view kHelpStart =
    "使い方: eep25-cli [--port P] [--chip NAME [--page N]] [--no-probe] [--format F] [--verbose] <コマンド> [FILE]\n"
    "\n"
    "SPI ブリッジやライター（CH341A など）につないだ 25 シリーズの SPI EEPROM（128 バイト〜128 KiB）を\n"
    "読み書き・比較します。\n"
    "\n"
    "コマンド:\n"
    "  read FILE          チップを 2 回読み出して比較し、ファイルに保存します\n"
    "  write FILE         0xFF で埋めたイメージにファイルを読み込み、チップと異なる部分だけを\n"
    "                     書き込んで、書き込み後に読み出して照合（ベリファイ）します\n"
    "  compare FILE       チップとファイルを比較します\n"
    "  dump               チップを 2 回読み出して比較し、16 バイトずつの一覧を表示します\n"
    "  job check JOB      ジョブファイル（TOML）とそのイメージ、リスト、ストアを調べ、次のユニットが\n"
    "                     受け取る値を表示します（チップには触れません）\n"
    "  job run JOB        --port のそれぞれでチップを待ち（ポートごとに 1 スレッド）、入れられたチップに\n"
    "                     イメージとユニットの値を書き込み、照合して記録し、1 行（ポート、合格 または\n"
    "                     不合格、値、時間、それまでの数）を表示し、取り外されるのを待ちます\n"
    "  job log JOB        ストアにあるジョブのすべてのユニットを CSV（--format jsonl なら JSON Lines）で表示します\n"
    "\n"
    "ユニットの値（カウンターの番号、リストの行）は書き込みの前にストアに予約し、照合に合格した\n"
    "ユニットだけが使い切ります。ストアは "
    "--db、ジョブの store、どちらもなければジョブファイルの隣の JOB.db（SQLite）です。\n"
    "\n"
    "FILE は Intel HEX ファイル、または名前が .bin で終わる（大文字小文字は問わない）バイナリファイル\n"
    "（チップの容量とちょうど同じサイズ）です。--format で形式を決めることもできます。\n"
    "FILE に - を指定すると、read は標準出力に書き、write と compare は標準入力から読みます\n"
    "（--format が必要です）。標準入力は、バイナリならチップの容量より 1 バイト多くまで、\n"
    "HEX なら 64 MiB まで（チップに収まらないデータがあればそこまで）しか読みません。\n"
    "HEX ファイルにチップに収まらないアドレスのデータがあれば、write と compare はエラーにします。\n"
    "FILE には通常のファイルだけを指定できます（デバイスや FIFO は - とリダイレクトで）。\n"
    "\n"
    "オプション:\n";

constexpr std::string_view kHelpPortOptions =
    "                sim（メモリー上のシミュレーター）、sim:PATH（PATH に保存されるシミュレーター）、\n"
    "                sim:CHIP、sim:CHIP:PATH（CHIP のシミュレーター。例: sim:25x640、sim:25AA02E48。\n"
    "                ?socket=FLAG を付けると、ファイル FLAG があるときだけチップがソケットにあります）、\n"
    "                rfc2217://HOST:PORT（別のマシンの ser2net などが RFC 2217 で公開するポート。\n"
    "                ?baud=115200 を付けると通信速度（ボーレート）も設定します）、\n"
    "                serprog:DEVICE（シリアルポート DEVICE の serprog 対応ライター）、\n"
    "                serprog://HOST:PORT（TCP でつながる serprog 対応ライター）、\n";

constexpr std::string_view kHelpOptions =
    "ftdi:（最初の FT232H）、ftdi:VID:PID[:INDEX]\n"
    "                （例: ftdi:0403:6010 の FT2232H。既定の SPI クロックは 1 MHz。?interface=B で\n"
    "                FT2232H のインターフェース B）、ftdi:SERIAL（そのシリアル番号のボード）。\n"
    "                serprog とこれらのライターには ?spi=HZ で SPI クロックも指定できます。\n"
    "                既定は COM3\n"
    "  --chip NAME   チップ: 25x010、25x020、25x040、25x080、25x160、25x320、25x640、\n"
    "                25x128、25x256、25x512、25x1024。メーカーの型番も使えます\n"
    "                （25LC640A、25AA020A、M95640、AT25640B、CAT25M01 など）。\n"
    "                ページがファミリーの最小より大きい型番は、そのページで書き込みます\n"
    "                （25AA020A は 16 バイト、25LC080D は 32 バイト、CAT25640 は 64 バイトなど）。\n"
    "                auto は、読み出しだけでチップの応答からアドレスの幅と容量を判別します\n"
    "                （消去されたチップなど内容から判別できないときは 4 で終わります）。\n"
    "                工場で ID を書き込んだ型番: 25AA02E48、25AA02E64、25AA02UID（ページは 16 バイト。\n"
    "                ID のある 0xC0〜0xFF は書き換えられず、そこがチップと異なるイメージは書き込みません）。\n"
    "                省略すると 256 バイトのチップとして扱い、\n"
    "                どのページにも収まる 4 バイト単位で書き込みます（より大きなチップが応答したときは\n"
    "                警告し、書き込みはしません）\n"
    "  --page N      チップのページサイズ（バイト、2 のべき乗）。省略するとチップの表の\n"
    "                ページ（どのメーカーのチップにもある最小のページ。ページを持つ型番では\n"
    "                その型番のページ）を使います\n"
    "  --all         write で、チップにすでにある部分も含めてすべて書き込みます\n"
    "  --unprotect   write で、チップのブロック保護（BP1:BP0）を解除してから書き込みます\n"
    "  --no-probe    チップが応答するかの確認（WREN/WRDI とステータスレジスタ）を省きます\n"
    "  --no-verify   write の書き込み後の照合、read と dump の 2 回目の読み出しを省きます\n"
    "  --force       読み飛ばされた行（行の途中の「:」、CR だけの改行）のある\n"
    "                ファイルも write で書き込みます。write と compare で、チップに収まらない\n"
    "                データのある HEX ファイルも、収まる部分だけを使います\n"
    "  --format F    ファイルの形式: hex（Intel HEX）または bin（バイナリ）。名前の拡張子より優先します。\n"
    "                job log では csv（既定）または jsonl\n"
    "  --diff        compare で、チップの一覧に異なるバイトの印とファイルのバイトを添え、\n"
    "                異なる範囲ごとに 1 行ずつ表示します\n"
    "  --color WHEN  --diff と job run の色: auto（標準出力が端末で、環境変数 NO_COLOR がないときだけ）、\n"
    "                always、never。既定は auto。色がないときは異なるバイトの後に * を付けます\n"
    "  --verbose     ポートを開いた後、接続先の機器（SPI ブリッジ、または serprog 対応ライターの\n"
    "                名前、インターフェースのバージョン、ストリームバッファのサイズ）を\n"
    "                標準エラー出力に 1 行で表示します\n"
    "  --station NAME  job run で、ログに記録するステーションの名前\n"
    "  --count N     job run で、N 個のユニットが合格したら終わります\n"
    "  --once        job run で、いまソケットにあるチップを 1 回だけ書き込んで終わります（チップがなければ 4）\n"
    "  --db URL      job のストア: sqlite:PATH、または postgresql://USER@HOST:PORT/DB（ジョブの store より優先）\n"
    "  --help        この説明を表示します\n"
    "  --version     バージョンを表示します\n"
    "\n";

constexpr std::string_view kHelpEnd =
    "\n"
    "終了ステータス:\n"
    "  0  成功\n"
    "  1  チップの内容がファイルと異なる（compare、または write と job run --once の後の照合）\n"
    "  2  コマンドラインの誤り（--chip、--port、--page を 2 回以上指定したときを含む）\n"
    "  3  ポートを開けない\n"
    "  4  チップとの通信の失敗（チップが応答しない、読み出しが安定しないを含む）、\n"
    "     書き込みが完了しない、またはチップが書き込み保護されている（書き換えられないブロックを含む）\n"
    "  5  ファイルを読み書きできない（バイナリファイルのサイズがチップの容量と違うときを含む）、\n"
    "     または write がファイルを受け付けなかった、または write か compare がチップに\n"
    "     収まらないデータのあるファイルを受け付けなかった、または標準出力に書き込めない、\n"
    "     またはジョブを受け付けなかった、ストアを使えない、ジョブの値が残っていない\n"
    "  130  Ctrl+C（SIGINT）で中断した（実行中の転送を終えてから止まります。job run は書き込み中の\n"
    "       ユニットをページの境目で止め、stopped として記録してから終わります）\n"
    "  143  SIGTERM（Windows ではコンソールを閉じたとき）で中断した\n";

}  // namespace

std::string_view CliHelp() {
  static const std::string help = std::string(kHelpStart) + std::string(HelpPortFirstLine()) +
                                  std::string(kHelpPortOptions) + std::string(HelpProgrammerLines()) +
                                  std::string(kHelpOptions) + std::string(HelpMappingLines()) + std::string(kHelpEnd);
  return help;
}
std::string_view CliUsage() { return kUsage; }

// ---------------------------------------------------------------- usage errors

std::string DescribeNoCommand() { return "コマンドを指定してください。"; }
std::string DescribeUnknownCommand(const std::string& word) { return "不明なコマンドです: " + EchoText(word); }
std::string DescribeUnknownOption(const std::string& arg) { return "不明なオプションです: " + EchoText(arg); }

std::string DescribeMissingFile(std::string_view verb) {
  return std::string(verb) + " にはファイル（.hex または .bin）を指定してください。";
}

std::string DescribeEmptyFileName(std::string_view verb) {
  return std::string(verb) + " に指定したファイル名が空です。";
}

std::string DescribeExtraArgument(const std::string& arg) { return "余分な引数があります: " + EchoText(arg); }

std::string DescribeStandardStreamNeedsFormat() {
  return "-（標準入力・標準出力）には --format hex または --format bin を指定してください。";
}

std::string DescribeMissingJobCommand() { return "job の後に check、run、log のいずれかを指定してください。"; }

std::string DescribeMissingJobFile(std::string_view verb) {
  return std::string(verb) + " にはジョブファイル（.toml）を指定してください。";
}

std::string DescribeJobNotAStream() {
  return "ジョブファイルに - は使えません（イメージとリストはジョブファイルのフォルダーから探すため）。";
}

std::string DescribeMissingValue(std::string_view option, OptionValue value) {
  const char* what = "";
  switch (value) {
    case OptionValue::Port:
      what = "ポート";
      break;
    case OptionValue::Chip:
      what = "チップの名前";
      break;
    case OptionValue::Page:
      what = "ページサイズ";
      break;
    case OptionValue::Format:
      what = "形式（hex または bin）";
      break;
    case OptionValue::Colour:
      what = "いつ色を使うか（auto、always、never）";
      break;
    case OptionValue::Station:
      what = "ステーションの名前";
      break;
    case OptionValue::Count:
      what = "個数";
      break;
    case OptionValue::Database:
      what = "ストア（sqlite:PATH または postgresql://…）";
      break;
    case OptionValue::LogFormat:
      what = "形式（csv または jsonl）";
      break;
  }
  return std::string(option) + " に" + what + "を指定してください。";
}

std::string DescribeBadPort(const std::string& given, std::string_view nearest) {
  std::string text = DescribeBadValue(OptionValue::Port, given);
  if (!nearest.empty()) text += "\n" + DidYouMean(nearest);
  return text;
}

std::string DescribeBadValue(OptionValue value, const std::string& given, int pageLimit) {
  const std::string quoted = "\"" + EchoText(given) + "\"";
  switch (value) {
    case OptionValue::Port:
      return "ポートの指定が正しくありません: " + quoted +
             "（COM1〜COM10、デバイスのパス、sim、sim:PATH、rfc2217://HOST:PORT、serprog:DEVICE、"
             "serprog://HOST:PORT、ch341a:、spidev:PATH、ftdi: のいずれか）";
    case OptionValue::Page:
      return "ページサイズが正しくありません: " + quoted + "（1〜" + std::to_string(pageLimit) +
             " の 2 のべき乗で指定してください）";
    case OptionValue::Format:
      return "ファイルの形式が正しくありません: " + quoted + "（hex または bin）";
    case OptionValue::Colour:
      return "--color の指定が正しくありません: " + quoted + "（auto、always、never のいずれか）";
    case OptionValue::Station:
      return "ステーションの名前が空です。";
    case OptionValue::Count:
      return "個数が正しくありません: " + quoted + "（1〜" + std::to_string(pageLimit) + " の整数）";
    case OptionValue::Database:
      return "ストアの指定が空です。";
    case OptionValue::LogFormat:
      return "ログの形式が正しくありません: " + quoted + "（csv または jsonl）";
    case OptionValue::Chip:
      break;
  }
  return "不明なチップです: " + quoted;
}

std::string DescribeOptionOnlyWith(std::string_view option, std::span<const std::string_view> verbs,
                                   std::string_view needs) {
  std::string with;
  for (std::size_t i = 0; i < verbs.size(); ++i) {
    if (i > 0) with += verbs.size() == 2 ? " と " : "、";
    with += verbs[i];
  }
  if (!needs.empty()) with += " " + std::string(needs);
  return std::string(option) + " は " + with + " でのみ使えます。";
}

std::string ListOfNames(std::span<const std::string_view> names) {
  std::string list;
  for (const std::string_view name : names) list += (list.empty() ? "" : "、") + std::string(name);
  return list;
}

// ---------------------------------------------------------------- a run

std::string DescribeFileLine(const std::string& file, bool output) {
  if (file == "-") return output ? "ファイル: 標準出力" : "ファイル: 標準入力";
  return "ファイル: " + EchoPath(file);
}

std::string DescribeFileLeftAlone(const std::string& file) {
  if (file == "-") return "標準出力には何も書き出していません。";
  return "ファイル " + EchoPath(file) + " は保存していません（同じ名前のファイルがあれば、そのまま残っています）。";
}

std::string DescribeStoppedReading(const std::string& left) { return "チップの読み出しの途中で止めました。" + left; }

std::string DescribeStoppedBeforeSaving(const std::string& file) {
  return "チップはすべて読み出しましたが、" + DescribeFileLeftAlone(file);
}

std::string DescribeInterrupted(int signal) {
  std::string name = "シグナル " + std::to_string(signal);
  if (signal == SIGINT) name = "SIGINT、Ctrl+C";
  if (signal == SIGTERM) name = "SIGTERM";
  return "中断しました（" + name + "）。";
}

std::string DescribeFirstDifference(const std::string& address, int chipByte, int fileByte) {
  return "最初に異なるアドレス: " + address + "（チップ " + ByteText(chipByte) + "、ファイル " + ByteText(fileByte) +
         "）";
}

std::string DescribeWriteProgress(const std::string& bar, const std::string& count) {
  return "書き込み中 [" + bar + "] " + count + " バイト";
}

std::string DescribeOutputNotDelivered(int code) {
  std::string cause = "出力先を確認してください（ディスクの空き、閉じられたパイプやファイル記述子など）。";
  if (code != 0)
    cause +=
        "\nOS のエラー: " + std::generic_category().message(code) + "（エラー番号 " + std::to_string(code) + "）";
  return cause;
}

}  // namespace messages
