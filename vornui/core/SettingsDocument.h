#pragma once
// A program's XML settings file in memory: the element tree under the root
// "Settings". Each part of a frame exchanges its own section; whatever the
// program does not know (other sections, other keys, attributes) is kept as
// read and written back, so no part loses another's settings.

#include <QByteArray>
#include <QString>
#include <QXmlStreamAttributes>

#include <memory>
#include <vector>

class SettingsNode {
 public:
  explicit SettingsNode(QString name) : m_name(std::move(name)) {}
  SettingsNode(const SettingsNode&) = delete;
  SettingsNode& operator=(const SettingsNode&) = delete;

  const QString& Name() const { return m_name; }
  const QString& Text() const { return m_text; }
  void SetText(QString text) { m_text = std::move(text); }
  QXmlStreamAttributes& Attributes() { return m_attributes; }
  const QXmlStreamAttributes& Attributes() const { return m_attributes; }

  // The first child of that name; null when there is none.
  SettingsNode* Child(QStringView name) const;
  // The first child of that name, appended when there is none.
  SettingsNode& ChildOrNew(const QString& name);
  SettingsNode& AppendChild(QString name);
  // Removes every child of that name; how many there were.
  std::size_t RemoveChildren(QStringView name);
  const std::vector<std::unique_ptr<SettingsNode>>& Children() const { return m_children; }

 private:
  QString m_name;
  QString m_text;
  QXmlStreamAttributes m_attributes;
  std::vector<std::unique_ptr<SettingsNode>> m_children;
};

class SettingsDocument {
 public:
  enum class LoadResult { Loaded, Missing, Unreadable, Malformed };
  // Deeper files are refused as malformed: no settings file of ours comes
  // near it, and the limit bounds the work on a damaged file.
  static constexpr int kMaxDepth = 64;

  SettingsDocument();

  // Anything but Loaded leaves the empty document, so every key reads as its
  // default; the reason is logged with the path.
  LoadResult LoadFile(const QString& path);
  // Replaces the file as a whole (written aside, then renamed over it), so a
  // crash leaves the old file or the new one, never a mix. False, logged,
  // when it cannot be written.
  bool SaveFile(const QString& path) const;

  // The same without a file; error receives the reason of a failure.
  LoadResult FromXml(const QByteArray& xml, QString* error = nullptr);
  QByteArray ToXml() const;

  SettingsNode& Root() { return *m_root; }
  const SettingsNode& Root() const { return *m_root; }
  void Clear();

 private:
  std::unique_ptr<SettingsNode> m_root;
};
