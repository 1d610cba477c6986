// main() for the window's Qt Test programs: the program's own application
// object (so exceptions escaping a handler are caught as in the program) and
// Qt's own file dialogs, which ModalDriver can answer.
#pragma once

#include <QTest>

#include "ui/application.h"

#define EEP25_QTEST_MAIN(TestObject)                              \
  int main(int argc, char** argv) {                               \
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); \
    Application app(argc, argv);                                  \
    TestObject test;                                              \
    QTEST_SET_MAIN_SOURCE_PATH                                    \
    return QTest::qExec(&test, argc, argv);                       \
  }
