#include "window/qt/dialog.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "window/fit_text.h"
#include "window/resources.h"
#include "window/qt/text.h"

namespace varo::platform {

Icon Icon::FromXpm(const char* const* large, const char* const* small) {
  Icon icon;
  if (large) icon.m_icon.addPixmap(QPixmap(large));
  if (small) icon.m_icon.addPixmap(QPixmap(small));
  return icon;
}

void Menu::AppendSeparator() { m_items.push_back(Item{true, 0, {}}); }

void Menu::AppendItem(unsigned id, const std::string& text) { m_items.push_back(Item{false, id, text}); }

void Menu::SetChecked(unsigned id, bool checked) {
  for (Item& item : m_items)
    if (!item.separator && item.id == id) item.checked = checked;
}

// ---------------------------------------------------------------------------------------

struct Dialog::ControlState {
  const ControlTemplate* tmpl = nullptr;
  QWidget* widget = nullptr;
  // The last text the program set, as bytes and as shown; the bytes are read back
  // while the control still shows exactly that.
  bool hasProgramText = false;
  std::string programBytes;
  QString programDisplay;
  // What a control that shortens its text shows of it; a label's one line.
  std::string shown;
  QRect line;
  std::function<void(const std::string&)> observer;
};

namespace {

constexpr int kBytesRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;

QLineEdit* AsEdit(QWidget* w) { return qobject_cast<QLineEdit*>(w); }

// Qt on Linux names a list by its value and leaves its name to a label; ours have no
// label beside them, so they say their name themselves and their value as the value.
class NamedList : public QAccessibleWidget {
 public:
  explicit NamedList(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}
  QString text(QAccessible::Text t) const override {
    auto* combo = static_cast<QComboBox*>(widget());
    if (t == QAccessible::Name) return combo->accessibleName();
    if (t == QAccessible::Value) return combo->isEditable() ? combo->lineEdit()->text() : combo->currentText();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* NamedListFactory(const QString& key, QObject* object) {
  auto* combo = qobject_cast<QComboBox*>(object);
  if (key != QLatin1String("QComboBox") || !combo || !combo->property("varoId").isValid() ||
      combo->accessibleName().isEmpty())
    return nullptr;
  return new NamedList(combo);
}

// A field that cannot be changed looks it, as on Win32: the window's grey behind its
// text instead of the white of a field to type in.
void ShowReadOnly(QLineEdit* edit, bool readOnly) {
  edit->setReadOnly(readOnly);
  QPalette palette = edit->palette();
  const QPalette standard = edit->parentWidget() ? edit->parentWidget()->palette() : QApplication::palette();
  palette.setColor(QPalette::Base, readOnly ? standard.color(QPalette::Window) : standard.color(QPalette::Base));
  edit->setPalette(palette);
}
QComboBox* AsCombo(QWidget* w) { return qobject_cast<QComboBox*>(w); }

void InstallAccessibleNames() {
  static const bool installed = [] {
    QAccessible::installFactory(NamedListFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

class DialogWindow : public QDialog {
 public:
  explicit DialogWindow(Dialog* owner) : m_owner(owner) {
    setAcceptDrops(true);
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    QObject::connect(help, &QShortcut::activated, this, [this] { m_owner->RouteCommand(ID_HELP); });
    auto* menu = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    menu->setContext(Qt::WindowShortcut);
    QObject::connect(menu, &QShortcut::activated, this, [this] {
      const QPoint at = mapToGlobal(QPoint(0, 0));
      m_owner->ShowSystemMenu(at.x(), at.y());
    });
  }

  void reject() override { m_owner->OnCancel(); }
  void accept() override {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The dialog decides; it ends itself when it closes.
    event->ignore();
    m_owner->OnClose();
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    m_owner->ShowSystemMenu(event->globalPos().x(), event->globalPos().y());
    event->accept();
  }
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    if (!m_owner->OnPaint(painter)) QDialog::paintEvent(event);
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (m_owner->CanDropFiles() && !PathsOf(event->mimeData()).empty()) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (m_owner->CanDropFiles() && !PathsOf(event->mimeData()).empty())
      event->acceptProposedAction();
    else
      event->ignore();
  }
  void dropEvent(QDropEvent* event) override {
    const std::vector<std::string> paths = PathsOf(event->mimeData());
    if (paths.empty() || !m_owner->CanDropFiles()) {
      event->ignore();
      return;
    }
    event->acceptProposedAction();
    m_owner->OnDropFiles(paths);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      const QVariant id = watched->property("varoId");
      if (id.isValid()) m_owner->Notify(id.toInt(), EN_SETFOCUS);
    }
    return QDialog::eventFilter(watched, event);
  }

 private:
  static std::vector<std::string> PathsOf(const QMimeData* data) {
    if (!data) return {};
    // The raw list keeps names that are not UTF-8; the URL list is the fallback.
    if (data->hasFormat("text/uri-list")) {
      std::vector<std::string> paths = LocalPathsFromUriList(data->data("text/uri-list"));
      if (!paths.empty()) return paths;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths.push_back(FromQt(url.toLocalFile()));
    return paths;
  }

  Dialog* m_owner;
};

// ---------------------------------------------------------------------------------------

Dialog::Dialog(DialogTemplate tmpl) : m_template(std::move(tmpl)), m_caption(m_template.caption) {
  if (m_template.minimizeBox) m_systemMenu.AppendItem(SC_MINIMIZE, "Св&ернуть");
  m_systemMenu.AppendItem(SC_CLOSE, "&Закрыть\tAlt+F4");
}

Dialog::~Dialog() { Destroy(); }

int Dialog::DoModal() {
  m_modalRun = true;
  Create();
  m_modalRun = false;
  if (!m_ended) {
    m_inModal = true;
    m_window->exec();
    m_inModal = false;
  }
  const int result = m_result;
  Destroy();
  return result;
}

void Dialog::Create() {
  if (m_window) return;
  m_ended = false;
  m_result = 0;
  m_dispatcher.Reopen();
  Build();
  if (!OnInitDialog()) {
    // The dialog set the focus itself.
  }
  if (!m_ended) m_window->show();
}

void Dialog::Destroy() {
  m_dispatcher.Shutdown();
  if (!m_window) return;
  OnDestroy();
  DialogWindow* window = m_window;
  m_window = nullptr;  // notifications raised while the widgets go are dropped
  delete window;  // the timers with it
  m_timers.clear();
  m_controls.clear();
}

void Dialog::EndDialog(int result) {
  m_ended = true;
  m_result = result;
  if (!m_window) return;
  if (m_inModal)
    m_window->done(result);
  else
    m_window->hide();
}

QFont DialogFont(const DialogTemplate& tmpl) {
  QFont font = QApplication::font();
  // The template's face where the system has it; otherwise the desktop's dialog font.
  if (!tmpl.fontFace.empty() && QFontDatabase::hasFamily(ToQt(tmpl.fontFace))) {
    font.setFamily(ToQt(tmpl.fontFace));
    font.setPointSize(tmpl.pointSize);
  }
  return font;
}

void Dialog::Build() {
  InstallAccessibleNames();
  auto* window = new DialogWindow(this);
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (m_template.minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  window->setWindowFlags(flags);
  // Set before the window is first shown, or Qt leaves it modeless.
  if (m_modalRun) window->setWindowModality(Qt::ApplicationModal);
  window->setWindowTitle(ToQt(m_caption));
  const QFont font = DialogFont(m_template);
  window->setFont(font);
  if (!m_icon.IsNull()) window->setWindowIcon(m_icon.Qt());

  const QFontMetrics fm(font);
  m_units.baseX = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
  m_units.baseY = fm.height();

  int right = m_units.ToPixelsX(m_template.cx);
  int bottom = m_units.ToPixelsY(m_template.cy);
  const int margin = m_units.ToPixelsX(7);

  for (const ControlTemplate& c : m_template.controls) {
    QWidget* widget = nullptr;
    const QString text = ToQt(c.text);
    int x = m_units.ToPixelsX(c.x), y = m_units.ToPixelsY(c.y);
    int w = m_units.ToPixelsX(c.cx), h = m_units.ToPixelsY(c.cy);
    int minW = 0, minH = 0;
    switch (c.kind) {
      case ControlKind::PushButton:
      case ControlKind::DefPushButton: {
        auto* button = new QPushButton(text, window);
        button->setAutoDefault(true);
        if (c.kind == ControlKind::DefPushButton) button->setDefault(true);
        minW = fm.horizontalAdvance(QString(text).remove(QLatin1Char('&'))) + fm.averageCharWidth() * 2;
        minH = button->minimumSizeHint().height();
        widget = button;
        break;
      }
      case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, window);
        edit->setAcceptDrops(false);  // files dropped on it go to the dialog
        if (c.styles & style::NoBorder) {
          edit->setFrame(false);
          QPalette palette = edit->palette();
          palette.setColor(QPalette::Base, palette.color(QPalette::Window));
          edit->setPalette(palette);
        }
        if (!(c.styles & style::NoBorder)) ShowReadOnly(edit, c.styles & style::ReadOnly);
        edit->setReadOnly(c.styles & style::ReadOnly);
        edit->installEventFilter(window);
        minH = edit->sizeHint().height();
        widget = edit;
        break;
      }
      case ControlKind::DropDownCombo:
      case ControlKind::DropListCombo: {
        auto* combo = new QComboBox(window);
        if (c.kind == ControlKind::DropDownCombo) {
          combo->setEditable(true);
          combo->setInsertPolicy(QComboBox::NoInsert);
          combo->setDuplicatesEnabled(true);
          combo->setCompleter(nullptr);
          combo->lineEdit()->setAcceptDrops(false);
        }
        combo->setAcceptDrops(false);
        // The template height includes the dropped list; the field takes the style's height.
        h = combo->sizeHint().height();
        widget = combo;
        break;
      }
      case ControlKind::Label: {
        auto* label = new QLabel(window);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (!(c.styles & style::PathEllipsis)) {
          // Every template line must fit.
          const QRect need = fm.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, text);
          minW = need.width() + 1;
          minH = need.height();
          if (text.contains(QLatin1Char('\n'))) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        } else {
          minH = fm.height();
        }
        widget = label;
        break;
      }
      case ControlKind::Divider: {
        auto* frame = new QFrame(window);
        frame->setFrameShape(QFrame::HLine);
        frame->setFrameShadow(QFrame::Sunken);
        minH = 2;
        widget = frame;
        break;
      }
      case ControlKind::Icon: {
        auto* label = new QLabel(window);
        const Icon icon = LoadIcon(std::atoi(c.text.c_str()));
        if (!icon.IsNull()) label->setPixmap(icon.Qt().pixmap(32, 32));
        minW = minH = 32;
        widget = label;
        break;
      }
      case ControlKind::Progress: {
        auto* bar = new QProgressBar(window);
        bar->setRange(0, 10000);
        bar->setValue(0);
        bar->setTextVisible(false);
        widget = bar;
        break;
      }
    }
    if (h < minH) {
      y -= (minH - h) / 2;  // grow about the centre so rows stay aligned
      h = minH;
    }
    if (w < minW) w = minW;
    if (y < 0) y = 0;
    widget->setGeometry(x, y, w, h);
    widget->setEnabled(!(c.styles & style::Disabled));
    const bool focusable = c.kind != ControlKind::Label && c.kind != ControlKind::Divider &&
                           c.kind != ControlKind::Icon && c.kind != ControlKind::Progress;
    if (focusable) widget->setFocusPolicy((c.styles & style::TabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    if (c.id != IDC_STATIC) {
      widget->setProperty("varoId", c.id);
      widget->setObjectName(QStringLiteral("id%1").arg(c.id));
    }
    if (!c.accessibleName.empty()) {
      widget->setAccessibleName(ToQt(c.accessibleName));
      if (auto* combo = AsCombo(widget)) {
        // The field inside an editable list is what has the focus while the user types.
        if (combo->lineEdit()) combo->lineEdit()->setAccessibleName(ToQt(c.accessibleName));
        // Qt may have made the list's interface while building it, before it had a name.
        QAccessibleInterface* made = QAccessible::queryAccessibleInterface(combo);
        if (made && !dynamic_cast<NamedList*>(made)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
      }
    }
    right = std::max(right, x + w + margin);
    bottom = std::max(bottom, y + h + margin / 2);

    if (c.id != IDC_STATIC) {
      auto state = std::make_unique<ControlState>();
      state->tmpl = &c;
      state->widget = widget;
      state->hasProgramText = true;
      state->programBytes = c.text;
      state->programDisplay = text;
      state->line = widget->geometry();
      if (c.kind == ControlKind::Label && (c.styles & style::PathEllipsis))
        qobject_cast<QLabel*>(widget)->setWordWrap(true);
      const int id = c.id;
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QObject::connect(button, &QPushButton::clicked, window, [this, id] { Notify(id, BN_CLICKED); });
      } else if (auto* edit = AsEdit(widget)) {
        QObject::connect(edit, &QLineEdit::textEdited, window, [this, id] { Notify(id, EN_CHANGE); });
      } else if (auto* combo = AsCombo(widget)) {
        QObject::connect(combo, &QComboBox::activated, window, [this, id] { Notify(id, CBN_SELCHANGE); });
        if (combo->isEditable())
          QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, window,
                           [this, id] { Notify(id, CBN_EDITCHANGE); });
      }
      m_controls[id] = std::move(state);
    }
  }
  window->setFixedSize(right, bottom);
  m_window = window;
}

void Dialog::Notify(int id, int notification) {
  if (!m_window) return;
  OnCommand(id, notification);
}

bool Dialog::OnCommand(int id, int notification) {
  if (notification != BN_CLICKED) return false;
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

void Dialog::SetTimer(int id, int milliseconds) {
  if (!m_window) return;
  QTimer*& timer = m_timers[id];
  if (!timer) {
    timer = new QTimer(m_window);
    QObject::connect(timer, &QTimer::timeout, m_window, [this, id] {
      if (m_window) OnTimer(id);
    });
  }
  timer->start(milliseconds);
}

void Dialog::KillTimer(int id) {
  auto it = m_timers.find(id);
  if (it != m_timers.end() && it->second) it->second->stop();
}

void Dialog::RouteCommand(int id) {
  if (OnCommand(id, BN_CLICKED)) return;
  if (Application* app = Application::Current()) app->OnCommand(id);
}

Dialog::ControlState* Dialog::State(int id) const {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second.get();
}

bool Dialog::HasItem(int id) const { return State(id) != nullptr; }

QWidget* Dialog::Item(int id) const {
  ControlState* s = State(id);
  return s ? s->widget : nullptr;
}

QWidget* Dialog::Window() const { return m_window; }

void Dialog::SetItemText(int id, const std::string& bytes) {
  ControlState* s = State(id);
  if (!s) return;
  const QString text = ToQt(bytes);
  s->hasProgramText = true;
  s->programBytes = bytes;
  s->programDisplay = text;
  bool notifyChange = false;
  if (auto* edit = AsEdit(s->widget)) {
    edit->setText(text);
    // A text put there by the program shows from its beginning, not its end.
    edit->setCursorPosition(0);
    notifyChange = true;
  } else if (auto* combo = AsCombo(s->widget)) {
    if (combo->isEditable()) {
      combo->setEditText(text);
      combo->lineEdit()->setCursorPosition(0);
    }
  } else if (auto* label = qobject_cast<QLabel*>(s->widget)) {
    if (s->tmpl->styles & style::PathEllipsis) {
      const QFontMetrics fm(label->font());
      const int width = s->line.width();
      auto lines = [&fm, width](const QString& t) {
        const QRect need = fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, t);
        return need.width() <= width ? need.height() / std::max(fm.height(), 1) : 100;
      };
      ShowFitted(label, bytes, [&](const std::string& t) { return lines(ToQt(t)) <= 2; });
      const QString shown = ToQt(s->shown);
      // A second line goes above the first, so that one line stays where it always is.
      QRect rect = s->line;
      if (lines(shown) > 1) rect.setTop(rect.top() - fm.lineSpacing());
      label->setGeometry(rect);
      label->setAlignment(Qt::AlignLeft | (lines(shown) > 1 ? Qt::AlignBottom : Qt::AlignVCenter));
      label->setText(shown);
    } else {
      label->setText(text);
    }
  } else if (auto* button = qobject_cast<QPushButton*>(s->widget)) {
    button->setText(text);
  }
  if (s->observer) s->observer(bytes);
  if (notifyChange) Notify(id, EN_CHANGE);
}

std::string Dialog::GetItemText(int id) const {
  ControlState* s = State(id);
  if (!s) return {};
  QString shown;
  if (auto* edit = AsEdit(s->widget)) {
    shown = edit->text();
  } else if (auto* combo = AsCombo(s->widget)) {
    if (!combo->isEditable()) {
      const int index = combo->currentIndex();
      return index < 0 ? std::string() : ComboText(id, index);
    }
    shown = combo->currentText();
    if (!(s->hasProgramText && shown == s->programDisplay)) {
      const int index = combo->currentIndex();
      if (index >= 0 && combo->itemText(index) == shown) return ComboText(id, index);
    }
  } else {
    return s->programBytes;  // labels and buttons change by program only
  }
  if (s->hasProgramText && shown == s->programDisplay) return s->programBytes;
  return FromQt(shown);
}

void Dialog::EnableItem(int id, bool enable) {
  if (ControlState* s = State(id)) s->widget->setEnabled(enable);
}

bool Dialog::IsItemEnabled(int id) const {
  ControlState* s = State(id);
  return s && s->widget->isEnabled();
}

void Dialog::SetItemReadOnly(int id, bool readOnly) {
  if (ControlState* s = State(id))
    if (auto* edit = AsEdit(s->widget)) ShowReadOnly(edit, readOnly);
}

bool Dialog::IsItemReadOnly(int id) const {
  ControlState* s = State(id);
  auto* edit = s ? AsEdit(s->widget) : nullptr;
  return edit && edit->isReadOnly();
}

void Dialog::SetItemFocus(int id) {
  if (ControlState* s = State(id)) s->widget->setFocus(Qt::OtherFocusReason);
}

int Dialog::ComboCount(int id) const {
  ControlState* s = State(id);
  auto* combo = s ? AsCombo(s->widget) : nullptr;
  return combo ? combo->count() : -1;
}

int Dialog::ComboAdd(int id, const std::string& bytes) {
  ControlState* s = State(id);
  auto* combo = s ? AsCombo(s->widget) : nullptr;
  if (!combo) return -1;
  const bool wasEmpty = combo->count() == 0;
  const QString field = combo->isEditable() ? combo->currentText() : QString();
  combo->addItem(ToQt(bytes));
  const int index = combo->count() - 1;
  combo->setItemData(index, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), kBytesRole);
  if (wasEmpty) {
    // Qt selects the first entry added; the list selects nothing by itself.
    combo->setCurrentIndex(-1);
    if (combo->isEditable()) combo->setEditText(field);
  }
  return index;
}

std::string Dialog::ComboText(int id, int index) const {
  ControlState* s = State(id);
  auto* combo = s ? AsCombo(s->widget) : nullptr;
  if (!combo || index < 0 || index >= combo->count()) return {};
  const QByteArray bytes = combo->itemData(index, kBytesRole).toByteArray();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

int Dialog::ComboFindExact(int id, const std::string& text) const {
  const int count = ComboCount(id);
  for (int i = 0; i < count; ++i)
    if (EqualNoCase(ComboText(id, i), text)) return i;
  return -1;
}

void Dialog::ComboReset(int id) {
  ControlState* s = State(id);
  auto* combo = s ? AsCombo(s->widget) : nullptr;
  if (!combo) return;
  combo->clear();
  if (combo->isEditable()) combo->setEditText(QString());
  s->hasProgramText = true;
  s->programBytes.clear();
  s->programDisplay.clear();
}

int Dialog::ComboGetCurSel(int id) const {
  ControlState* s = State(id);
  auto* combo = s ? AsCombo(s->widget) : nullptr;
  return combo ? combo->currentIndex() : -1;
}

void Dialog::ComboSetCurSel(int id, int index) {
  ControlState* s = State(id);
  auto* combo = s ? AsCombo(s->widget) : nullptr;
  if (!combo) return;
  if (index < -1 || index >= combo->count()) index = -1;
  combo->setCurrentIndex(index);
  if (combo->isEditable() && index >= 0) {
    s->hasProgramText = true;
    s->programBytes = ComboText(id, index);
    s->programDisplay = combo->itemText(index);
    combo->setEditText(s->programDisplay);
  }
}

void Dialog::ComboSetItemData(int id, int index, int64_t data) {
  ControlState* s = State(id);
  auto* combo = s ? AsCombo(s->widget) : nullptr;
  if (combo && index >= 0 && index < combo->count())
    combo->setItemData(index, QVariant::fromValue<qlonglong>(data), kDataRole);
}

int64_t Dialog::ComboGetItemData(int id, int index) const {
  ControlState* s = State(id);
  auto* combo = s ? AsCombo(s->widget) : nullptr;
  if (!combo || index < 0 || index >= combo->count()) return -1;
  return combo->itemData(index, kDataRole).toLongLong();
}

void Dialog::SetProgress(int id, uint64_t done, uint64_t total) {
  ControlState* s = State(id);
  auto* bar = s ? qobject_cast<QProgressBar*>(s->widget) : nullptr;
  if (!bar) return;
  int value = 0;
  if (total > 0) {
    if (done > total) done = total;
    value = static_cast<int>(static_cast<long double>(done) * 10000.0L / static_cast<long double>(total));
  }
  bar->setValue(value);
}

int Dialog::ProgressPermyriad(int id) const {
  ControlState* s = State(id);
  auto* bar = s ? qobject_cast<QProgressBar*>(s->widget) : nullptr;
  return bar ? bar->value() : -1;
}

void Dialog::SetProgressText(int id, const std::string& text) {
  ControlState* s = State(id);
  auto* bar = s ? qobject_cast<QProgressBar*>(s->widget) : nullptr;
  if (!bar) return;
  // What does not fit loses the middle of its names; the whole text is the tooltip.
  s->programBytes = text;
  const QFontMetrics fm(bar->font());
  const int width = bar->width() - fm.averageCharWidth() * 2;
  ShowFitted(bar, text, [&fm, width](const std::string& t) { return fm.horizontalAdvance(ToQt(t)) <= width; });
  // The bar's text is a format in which only %p, %v and %m stand for numbers; Qt has no
  // escape for them, so a text that holds one is shown without its '%'.
  QString format = ToQt(s->shown);
  for (const char* placeholder : {"%p", "%v", "%m"})
    format.replace(QLatin1String(placeholder), QLatin1String(placeholder + 1));
  bar->setFormat(format);
  bar->setTextVisible(!text.empty());
}

std::string Dialog::ProgressText(int id) const {
  ControlState* s = State(id);
  auto* bar = s ? qobject_cast<QProgressBar*>(s->widget) : nullptr;
  // The whole text, as the bar's tooltip gives it.
  return bar && bar->isTextVisible() ? s->programBytes : std::string();
}

std::string Dialog::ShownText(int id) const {
  ControlState* s = State(id);
  if (!s) return {};
  if (auto* bar = qobject_cast<QProgressBar*>(s->widget)) return bar->isTextVisible() ? FromQt(bar->text()) : "";
  if (auto* label = qobject_cast<QLabel*>(s->widget)) return FromQt(label->text());
  return GetItemText(id);
}

std::string Dialog::ItemToolTip(int id) const {
  ControlState* s = State(id);
  return s ? FromQt(s->widget->toolTip()) : std::string();
}

void Dialog::ShowFitted(QWidget* widget, const std::string& text, const TextFits& fits) {
  ControlState* s = State(widget->property("varoId").toInt());
  if (!s) return;
  s->shown = FitText(text, fits);
  widget->setToolTip(s->shown == text ? QString() : ToQt(text));
}

void Dialog::SetWindowText(const std::string& text) {
  m_caption = text;
  if (m_window) m_window->setWindowTitle(ToQt(text));
}

std::string Dialog::GetWindowText() const { return m_caption; }

void Dialog::SetTextObserver(int id, std::function<void(const std::string&)> observer) {
  if (ControlState* s = State(id)) s->observer = std::move(observer);
}

void Dialog::SetIcon(const Icon& icon) {
  m_icon = icon;
  if (m_window) m_window->setWindowIcon(icon.Qt());
}

bool Dialog::IsIconic() const { return m_window && m_window->isMinimized(); }

void Dialog::OnSysCommand(unsigned id) { DefaultSysCommand(id); }

void Dialog::DefaultSysCommand(unsigned id) {
  if (!m_window) return;
  switch (id & 0xFFF0u) {
    case SC_MINIMIZE:
      m_window->showMinimized();
      break;
    case SC_CLOSE:
      OnClose();
      break;
    default:
      break;
  }
}

void Dialog::ShowSystemMenu(int globalX, int globalY) {
  if (!m_window) return;
  QMenu menu(m_window);
  menu.setObjectName(QStringLiteral("windowMenu"));
  for (const Menu::Item& item : m_systemMenu.Items()) {
    if (item.separator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(ToQt(item.text));
    action->setData(item.id);
    if (item.checked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
  }
  QAction* chosen = menu.exec(QPoint(globalX, globalY));
  if (chosen && m_window) OnSysCommand(chosen->data().toUInt());
}

// ---------------------------------------------------------------------------------------

namespace {
Application* g_application = nullptr;
}

Application::Application() { g_application = this; }

Application::~Application() {
  if (g_application == this) g_application = nullptr;
}

Application* Application::Current() { return g_application; }

}  // namespace varo::platform
