#include "messages/binary_messages.h"

#include "image/hex_file.h"
#include "messages/messages.h"

namespace messages {

std::string DescribeBinaryLoad(const BinaryLoadReport& report, int chipSize) {
  switch (report.cause) {
    case BinaryLoadReport::Cause::None:
      return {};
    // The same words as for a HEX file that cannot be opened or read.
    case BinaryLoadReport::Cause::CannotOpen:
      return DescribeHexLoad(HexLoadReport{HexLoadReport::Cause::CannotOpen, 0, report.systemCode});
    case BinaryLoadReport::Cause::NotRegularFile:
      return DescribeHexLoad(HexLoadReport{HexLoadReport::Cause::NotRegularFile, 0, 0});
    case BinaryLoadReport::Cause::ReadError:
      return DescribeHexLoad(HexLoadReport{HexLoadReport::Cause::ReadError, 0, report.systemCode});
    case BinaryLoadReport::Cause::Stopped:
      return DescribeHexLoad(HexLoadReport{HexLoadReport::Cause::Stopped, 0, 0});
    case BinaryLoadReport::Cause::WrongSize: {
      const std::string file = report.fileSize >= 0 ? std::to_string(report.fileSize) + " バイト"
                                                    : std::to_string(chipSize) + " バイトより大きい";
      return "ファイルのサイズがチップの容量と違います（ファイル " + file + "、チップ " + std::to_string(chipSize) +
             " バイト）。\nバイナリファイルはチップの容量とちょうど同じサイズでなければなりません。";
    }
  }
  return {};
}

}  // namespace messages
