// The platforms this Qt has, as Qt's own plugin loader finds them: the keys
// in the metadata of each plugin in the "platforms" folder of its plugin
// paths (QT_PLUGIN_PATH, the installed plugins) and of
// QT_QPA_PLATFORM_PLUGIN_PATH. The metadata is read from the file; nothing is
// loaded.
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QStringList>

#include "ui/display_check.h"

std::vector<std::string> QtPlatforms() {
  QStringList folders;
  for (const QString& path : QCoreApplication::libraryPaths()) folders << path + "/platforms";
  const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
  if (!own.isEmpty()) folders << own;
  std::vector<std::string> keys;
  for (const QString& folder : folders) {
    const QDir dir(folder);
    for (const QString& file : dir.entryList(QDir::Files)) {
      const QJsonObject meta = QPluginLoader(dir.absoluteFilePath(file)).metaData().value("MetaData").toObject();
      for (const QJsonValue& key : meta.value("Keys").toArray())
        keys.push_back(key.toString().toLower().toStdString());
    }
  }
  return keys;
}
