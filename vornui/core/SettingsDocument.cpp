/*
 * Holds a settings file as a tree of nodes and converts it from and to XML. Loading a file reads
 * its bytes and hands them to the XML parser, which builds a separate tree and installs it once
 * the whole text has been accepted; every failure ends with an empty root. Saving renders the tree
 * to bytes first and then replaces the file in one step. Both conversions keep an explicit stack
 * of nodes instead of recursing.
 */
#include "vornui/core/SettingsDocument.h"

#include "vornlib/base/VornLog.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const QString kRootName = QStringLiteral("Settings");

// White space around child elements is layout, not content; a leaf keeps
// its text as it stands (a string key may hold only blanks).
void DropLayoutText(SettingsNode& node) {
  if (!node.Children().empty() && node.Text().trimmed().isEmpty()) node.SetText({});
}

}  // namespace

SettingsNode* SettingsNode::Child(QStringView name) const {
  for (const auto& child : m_children)
    if (child->m_name == name) return child.get();
  return nullptr;
}

SettingsNode& SettingsNode::ChildOrNew(const QString& name) {
  if (SettingsNode* child = Child(name)) return *child;
  return AppendChild(name);
}

SettingsNode& SettingsNode::AppendChild(QString name) {
  m_children.push_back(std::make_unique<SettingsNode>(std::move(name)));
  return *m_children.back();
}

std::size_t SettingsNode::RemoveChildren(QStringView name) {
  // Destroys the removed nodes with everything below them, so pointers and references into those
  // subtrees end here.
  return std::erase_if(m_children, [&](const auto& child) { return child->m_name == name; });
}

SettingsDocument::SettingsDocument() { Clear(); }

void SettingsDocument::Clear() { m_root = std::make_unique<SettingsNode>(kRootName); }

SettingsDocument::LoadResult SettingsDocument::FromXml(const QByteArray& xml, QString* error) {
  Clear();
  auto fail = [&](QString reason) {
    Clear();
    if (error) *error = std::move(reason);
    return LoadResult::Malformed;
  };
  QXmlStreamReader reader(xml);
  // The elements not yet closed, root first. The pointers stay valid while siblings are appended
  // because each node is owned through its own unique_ptr; a growing child vector moves the
  // owners, not the nodes.
  std::vector<SettingsNode*> open;
  auto root = std::make_unique<SettingsNode>(kRootName);
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement: {
        if (open.empty()) {
          if (reader.name() != kRootName)
            return fail(QStringLiteral("the root element is \"%1\", not \"Settings\"").arg(reader.name()));
          open.push_back(root.get());
        } else {
          // The root counts as a level: with 64 elements open, the start of a 65th is refused.
          if (open.size() >= std::size_t(kMaxDepth))
            return fail(QStringLiteral("elements nested deeper than %1 levels").arg(kMaxDepth));
          open.push_back(&open.back()->AppendChild(reader.name().toString()));
        }
        open.back()->Attributes() = reader.attributes();
        break;
      }
      case QXmlStreamReader::EndElement:
        // Decided at the end tag, when it is known whether the element has children. The reader
        // reports a mismatched end tag as an error rather than as EndElement, so the stack is not
        // empty here.
        DropLayoutText(*open.back());
        open.pop_back();
        break;
      case QXmlStreamReader::Characters:
        // The text of one element can arrive in several pieces, for example around a comment or a
        // child element, so each piece is appended. Text outside the root is skipped.
        if (!open.empty()) open.back()->SetText(open.back()->Text() + reader.text().toString());
        break;
      default:
        break;
    }
  }
  // A syntax error also ends the loop above, so it has to be checked before the tree is installed.
  // Empty input ends up here too, because a document without a root is an error to the reader.
  if (reader.hasError())
    return fail(QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString()));
  m_root = std::move(root);
  return LoadResult::Loaded;
}

QByteArray SettingsDocument::ToXml() const {
  QByteArray xml;
  QXmlStreamWriter writer(&xml);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(1);
  writer.writeStartDocument();
  // Iterative, like the reader: each entry is a node and its next child.
  std::vector<std::pair<const SettingsNode*, std::size_t>> stack{{m_root.get(), 0}};
  writer.writeStartElement(m_root->Name());
  writer.writeAttributes(m_root->Attributes());
  // A node keeps one text, so text that stood between child elements is written ahead of all of
  // them.
  if (!m_root->Text().isEmpty()) writer.writeCharacters(m_root->Text());
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    // All children are written, so the element is closed; popping the root's entry ends the loop.
    if (next == node->Children().size()) {
      writer.writeEndElement();
      stack.pop_back();
      continue;
    }
    // The index advances before the push below. That push may reallocate the stack, after which
    // node and next must not be used; child is a plain copy and stays good.
    const SettingsNode* child = node->Children()[next++].get();
    writer.writeStartElement(child->Name());
    writer.writeAttributes(child->Attributes());
    if (!child->Text().isEmpty()) writer.writeCharacters(child->Text());
    stack.emplace_back(child, 0);
  }
  writer.writeEndDocument();
  return xml;
}

SettingsDocument::LoadResult SettingsDocument::LoadFile(const QString& path) {
  Clear();
  const QByteArray name = path.toLocal8Bit();
  QFile file(path);
  if (!file.exists()) {
    VORN_LOG(0, "No settings file %s yet; using the defaults", name.constData());
    return LoadResult::Missing;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    VORN_LOG(0, "Cannot read the settings file %s (%s); using the defaults", name.constData(),
             file.errorString().toLocal8Bit().constData());
    return LoadResult::Unreadable;
  }
  QString error;
  const LoadResult result = FromXml(file.readAll(), &error);
  if (result != LoadResult::Loaded)
    VORN_LOG(0, "The settings file %s is damaged (%s); using the defaults", name.constData(),
             error.toLocal8Bit().constData());
  return result;
}

bool SettingsDocument::SaveFile(const QString& path) const {
  QSaveFile file(path);
  const QByteArray xml = ToXml();
  // The steps run in order and stop at the first failure. Without the commit QSaveFile discards
  // what it wrote aside, so a short write does not reach the old file.
  if (file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size() && file.commit()) return true;
  VORN_LOG(0, "Cannot write the settings file %s (%s)", path.toLocal8Bit().constData(),
           file.errorString().toLocal8Bit().constData());
  return false;
}
