/*
 * Builds a dialog from its template as a Qt window with one child widget per control, and turns
 * Qt's signals and events into the notifications the dialog layer understands. QtDialog carries
 * out that layer's requests on the widgets, while DialogWindow is the Qt window that passes keys,
 * closing, drops, painting and palette changes back to it. Build must come before Init, and Init
 * before the window is shown; DestroyWindow undoes it all. Dynamic properties on the widgets
 * (varoId, varoWhole, varoShown) tie them to the accessibility classes, which give screen readers
 * whole texts and names.
 */
#include <QAccessible>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QItemSelectionModel>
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
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "window/dialog_impl.h"
#include "window/fit_text.h"
#include "window/qt/native.h"
#include "window/qt/task.h"
#include "window/qt/text.h"
#include "window/resources.h"

namespace varo::platform {

struct Icon::Image {
  QIcon icon;
};

// Either size may be null, and an icon given neither has no pixmap, so IsNull is true for it.
// QPixmap needs the Qt application object, so this cannot run before that exists.
Icon Icon::FromXpm(const char* const* large, const char* const* small) {
  Icon icon;
  icon.m_image = std::make_shared<Image>();
  if (large) icon.m_image->icon.addPixmap(QPixmap(large));
  if (small) icon.m_image->icon.addPixmap(QPixmap(small));
  return icon;
}

bool Icon::IsNull() const { return !m_image || m_image->icon.isNull(); }

// Returns a reference, so an Icon without an image needs an empty QIcon that outlives the call;
// hence the static one.
const QIcon& Native::Image(const Icon& icon) {
  static const QIcon none;
  return icon.m_image ? icon.m_image->icon : none;
}

namespace {

QLineEdit* AsEdit(QWidget* w) { return qobject_cast<QLineEdit*>(w); }
QComboBox* AsCombo(QWidget* w) { return qobject_cast<QComboBox*>(w); }

// A text a screen reader reads whole and cannot change: no caret, no selection.
class ReadOnlyText : public QAccessibleTextInterface {
 public:
  virtual QString WholeText() const = 0;
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  // Out-of-range positions are clamped rather than refused: a negative or too large end means the
  // end of the text, and start is held between 0 and end. For "ready", text(2, -1) sets end to 5
  // and gives "ady", while text(9, 5) gives an empty string.
  QString text(int start, int end) const override {
    const QString whole = WholeText();
    if (end < 0 || end > whole.size()) end = static_cast<int>(whole.size());
    start = std::clamp(start, 0, end);
    return whole.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(WholeText().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  // The whole text is reported as one run without attributes, so a reader that walks from run to
  // run reaches the end in one step.
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }
};

// Qt on Linux names a list by its value and leaves its name to a label; ours have no
// label beside them, so they say their name themselves, and their value as the value, as
// their text and through the entries of their list, the selected one marked.
class NamedList : public QAccessibleWidget, public ReadOnlyText {
 public:
  explicit NamedList(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}
  QComboBox* Combo() const { return static_cast<QComboBox*>(widget()); }
  // Read from the widget at every call, so there is no copy here to keep in step with the
  // selection or with typing.
  QString WholeText() const override { return Combo()->isEditable() ? Combo()->lineEdit()->text() : Combo()->currentText(); }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return Combo()->accessibleName();
    if (t == QAccessible::Value) return WholeText();
    return QAccessibleWidget::text(t);
  }
  // The entries first, then the field of an editable list, as Qt's own lists have them.
  int childCount() const override { return Combo()->isEditable() ? 2 : 1; }
  // The numbering must agree with childCount and indexOfChild: 0 is the list's view, 1 the field,
  // and the field exists only in an editable list. A reader that goes from a child to its index
  // and back would otherwise land on another element.
  QAccessibleInterface* child(int index) const override {
    if (index == 0) return QAccessible::queryAccessibleInterface(Combo()->view());
    if (index == 1 && Combo()->isEditable()) return QAccessible::queryAccessibleInterface(Combo()->lineEdit());
    return nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    if (child->object() == Combo()->view()) return 0;
    if (Combo()->isEditable() && child->object() == Combo()->lineEdit()) return 1;
    return -1;
  }
  // The result travels as an untyped pointer, so it must be cast to the requested interface first.
  // With two base classes the text interface does not lie at the start of the object, and a plain
  // this would point the caller at the wrong part.
  void* interface_cast(QAccessible::InterfaceType t) override {
    // An editable list's text is its field's.
    if (t == QAccessible::TextInterface && !Combo()->isEditable()) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QStringList actionNames() const override { return QStringList{showMenuAction()} + QAccessibleWidget::actionNames(); }
  // Both opening the menu and pressing drop the list down; other actions keep Qt's own behaviour.
  void doAction(const QString& name) override {
    if (name == showMenuAction() || name == pressAction())
      Combo()->showPopup();
    else
      QAccessibleWidget::doAction(name);
  }
};

// A line the program shortens to fit tells a screen reader its whole text.
class WholeLine : public QAccessibleWidget, public ReadOnlyText {
 public:
  explicit WholeLine(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}
  // The label itself holds only the shortened text. ShowText keeps the whole one in this property
  // and has to set it before it raises its events, as a reader may ask for the text while handling
  // them.
  QString WholeText() const override { return widget()->property("varoWhole").toString(); }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return WholeText();
    return QAccessibleWidget::text(t);
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
};

// Qt asks this for each object that needs an interface, with a class name as the key; a null
// answer leaves the object to Qt's own. Only widgets that Build marked with varoId are taken, and
// of those only lists with an accessible name and labels that carry varoWhole, so these properties
// must be set before the interface is made.
QAccessibleInterface* AccessibleFactory(const QString& key, QObject* object) {
  if (!object || !object->property("varoId").isValid()) return nullptr;
  auto* combo = qobject_cast<QComboBox*>(object);
  if (key == QLatin1String("QComboBox") && combo && !combo->accessibleName().isEmpty()) return new NamedList(combo);
  auto* label = qobject_cast<QLabel*>(object);
  if (key == QLatin1String("QLabel") && label && label->property("varoWhole").isValid()) return new WholeLine(label);
  return nullptr;
}

// The static makes the registration happen once per process, however many dialogs are built; each
// further call would otherwise install the factory again.
void InstallAccessibleNames() {
  static const bool installed = [] {
    QAccessible::installFactory(AccessibleFactory);
    return true;
  }();
  (void)installed;
}

// What the selected entry is now, where a screen reader looks for it: the list's text
// and the entry selected in its list (Qt marks it only while the list is open).
void Announce(QComboBox* combo) {
  // Done even when no screen reader runs, so that the view's selection is already right when one
  // starts. With nothing selected the index is -1, the model index is invalid and the selection is
  // cleared.
  if (QAbstractItemView* view = combo->view()) {
    const QModelIndex current = combo->model()->index(combo->currentIndex(), combo->modelColumn(), combo->rootModelIndex());
    if (view->selectionModel()) view->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
  }
  if (!QAccessible::isActive()) return;
  const QString now = combo->currentText();
  // By the time the signal arrives the list already shows the new entry, so the old text has to
  // come from the property left by the previous announcement. It is empty the first time.
  const QString before = combo->property("varoShown").toString();
  combo->setProperty("varoShown", now);
  QAccessibleTextUpdateEvent update(combo, 0, before, now);
  QAccessible::updateAccessibility(&update);
}

// Qt may have made a widget's interface while building it, before it was ours.
void ForgetAccessible(QWidget* widget) {
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
  if (made && !dynamic_cast<ReadOnlyText*>(made)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

// A field drawn on the window's background takes the window's text colour with it: a
// palette of high contrast may pair a light window with dark fields or the other way round.
void ShowOnWindow(QLineEdit* edit, bool onWindow) {
  QPalette palette = edit->palette();
  // The colours come from the parent, not from the field, whose own palette an earlier call may
  // have changed. Otherwise a field once drawn on the window's colour could not get its normal
  // colours back.
  const QPalette standard = edit->parentWidget() ? edit->parentWidget()->palette() : QApplication::palette();
  // Each group is set separately, since a palette may hold different colours for the active, the
  // inactive and the disabled state.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Base, standard.color(group, onWindow ? QPalette::Window : QPalette::Base));
    palette.setColor(group, QPalette::Text, standard.color(group, onWindow ? QPalette::WindowText : QPalette::Text));
  }
  edit->setPalette(palette);
}

// A field that cannot be changed looks it, as on Win32: the window's grey behind its
// text instead of the white of a field to type in.
void ShowReadOnly(QLineEdit* edit, bool readOnly) {
  edit->setReadOnly(readOnly);
  ShowOnWindow(edit, readOnly);
}

// Face and point size go together: where the face is missing, the template's size is not applied
// to the desktop's font either. Build derives the dialog units from this font, so the whole layout
// scales with the choice.
QFont DialogFont(const DialogTemplate& tmpl) {
  QFont font = QApplication::font();
  // The template's face where the system has it; otherwise the desktop's dialog font.
  if (!tmpl.fontFace.empty() && QFontDatabase::hasFamily(ToQt(tmpl.fontFace))) {
    font.setFamily(ToQt(tmpl.fontFace));
    font.setPointSize(tmpl.pointSize);
  }
  return font;
}

// Local file paths of a drag.
std::vector<std::string> PathsOf(const QMimeData* data) {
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

}  // namespace

class DialogWindow;

// The dialog as Qt widgets.
class QtDialog final : public Dialog::Impl {
 public:
  explicit QtDialog(Dialog& owner) : Impl(owner) {
    // Qt shows no window menu of its own: the layer's commands come first.
    if (Template().minimizeBox) SystemMenu().AppendItem(SC_MINIMIZE, "Св&ернуть");
    SystemMenu().AppendItem(SC_CLOSE, "&Закрыть\tAlt+F4");
  }
  ~QtDialog() override;

  // A control's widget, and what it shows of a text it shortens; a label's one line.
  struct Widget {
    QWidget* widget = nullptr;
    std::string shown;
    QRect line;
  };

  // Defined further down, as converting the window pointer to QWidget needs the complete
  // DialogWindow class.
  QWidget* WindowWidget() const;
  // Null for an id that has no widget, which includes each id before Build and after
  // DestroyWindow.
  QWidget* WidgetOf(const Dialog::Control& c) const {
    auto it = m_widgets.find(c.Id());
    return it == m_widgets.end() ? nullptr : it->second.widget;
  }

  bool HasWindow() const override { return m_window != nullptr; }
  bool Live() const override { return m_window != nullptr; }
  void RunModal() override;
  void CreateModeless() override;
  void DestroyWindow() override;
  void End(int result) override;
  void SetCaption(const std::string& text) override;
  void SetIcon(const Icon& icon) override;
  bool IsIconic() const override;
  bool IsInFront() const override;
  void ShowTaskProgress(TaskState state, int permyriad) override { SendLauncherProgress(state, permyriad); }
  void StartTimer(int id, int milliseconds) override;
  void StopTimer(int id) override;
  void DefaultSysCommand(unsigned id) override;
  void ShowSystemMenu(int screenX, int screenY) override;

  void ShowText(Dialog::Control& c, const std::string& bytes) override;
  std::string FieldText(const Dialog::Control& c) const override;
  // The control's widget must exist here, and likewise in IsEnabled, Focus and ToolTip: these use
  // it directly, whereas the calls that depend on the kind of widget do nothing when the cast
  // fails.
  void Enable(Dialog::Control& c, bool enable) override { WidgetOf(c)->setEnabled(enable); }
  bool IsEnabled(const Dialog::Control& c) const override { return WidgetOf(c)->isEnabled(); }
  void SetReadOnly(Dialog::Control& c, bool readOnly) override {
    if (auto* edit = AsEdit(WidgetOf(c))) ShowReadOnly(edit, readOnly);
  }
  bool IsReadOnly(const Dialog::Control& c) const override {
    auto* edit = AsEdit(WidgetOf(c));
    return edit && edit->isReadOnly();
  }
  void Focus(Dialog::Control& c) override { WidgetOf(c)->setFocus(Qt::OtherFocusReason); }
  int ComboAdd(Dialog::Control& c, const std::string& bytes) override;
  void ComboReset(Dialog::Control& c) override;
  // -1 stands both for a list with nothing selected and for a control that is no list.
  int ComboCurSel(const Dialog::Control& c) const override {
    auto* combo = AsCombo(WidgetOf(c));
    return combo ? combo->currentIndex() : -1;
  }
  void ComboSelect(Dialog::Control& c, int index) override;
  void SetProgress(Dialog::Control& c, int permyriad) override {
    if (auto* bar = qobject_cast<QProgressBar*>(WidgetOf(c))) bar->setValue(permyriad);
  }
  int Progress(const Dialog::Control& c) const override {
    auto* bar = qobject_cast<QProgressBar*>(WidgetOf(c));
    return bar ? bar->value() : -1;
  }
  void SetProgressText(Dialog::Control& c, const std::string& text) override;
  std::string Shown(const Dialog::Control& c) const override;
  std::string ToolTip(const Dialog::Control& c) const override { return FromQt(WidgetOf(c)->toolTip()); }
  // The window's palette changed (the desktop's colours): the fields drawn in colours of
  // their own take the new ones.
  void FollowPalette();

 private:
  void Build(bool modal);
  void ShowFitted(const Dialog::Control& c, const std::string& text, const TextFits& fits,
                  const std::string& shorter = {});

  // Set at the very end of Build and cleared at the start of DestroyWindow, so HasWindow and Live
  // are true only while the widgets are complete.
  DialogWindow* m_window = nullptr;
  std::map<int, Widget> m_widgets;
  std::map<int, std::unique_ptr<QTimer>> m_timers;
  // True while exec runs its loop; it tells End whether there is a loop to leave or only a window
  // to hide.
  bool m_inModal = false;
};

class DialogWindow : public QDialog {
 public:
  explicit DialogWindow(QtDialog* owner) : m_owner(owner) {
    setAcceptDrops(true);
    // A window shortcut works whichever child has the focus, so the dialog need not watch the keys
    // of each widget.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    QObject::connect(help, &QShortcut::activated, this, [this] { m_owner->Help(); });
    for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
      auto* shortcut = new QShortcut(keys, this);
      shortcut->setContext(Qt::WindowShortcut);
      QObject::connect(shortcut, &QShortcut::activated, this, [this] { KeyboardMenu(); });
    }
    auto* menu = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    menu->setContext(Qt::WindowShortcut);
    QObject::connect(menu, &QShortcut::activated, this, [this] {
      const QPoint at = mapToGlobal(QPoint(0, 0));
      m_owner->Guard([&] { m_owner->ShowSystemMenu(at.x(), at.y()); });
    });
  }

  // Shift+F10 and the Menu key: a field's own editing menu, else the window menu, which
  // the title bar's menu (the window manager's) does not have.
  void KeyboardMenu() {
    // A focused field is sent the context menu event that a keyboard request would cause, so Qt
    // builds its usual editing menu at the field's centre. For another widget the window menu
    // opens at its lower left corner, and with no focus at the window's upper left.
    QWidget* focus = focusWidget();
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
      const QPoint at = edit->rect().center();
      QContextMenuEvent event(QContextMenuEvent::Keyboard, at, edit->mapToGlobal(at));
      QApplication::sendEvent(edit, &event);
      return;
    }
    const QPoint at = focus ? focus->mapToGlobal(QPoint(0, focus->height())) : mapToGlobal(QPoint(0, 0));
    m_owner->Guard([&] { m_owner->ShowSystemMenu(at.x(), at.y()); });
  }

  void changeEvent(QEvent* event) override {
    // Only the window's own palette change counts. FollowPalette sets palettes on the child
    // fields, whose change events go to those fields and so do not come back here.
    if (event->type() == QEvent::PaletteChange) m_owner->FollowPalette();
    QDialog::changeEvent(event);
  }

  // Escape.
  void reject() override {
    m_owner->Cancel();
  }
  // Left empty so that Qt cannot end the dialog by accepting it: the base version would hide the
  // window and leave exec without the dialog layer having decided.
  void accept() override {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The dialog decides; it ends itself when it closes.
    event->ignore();
    m_owner->Close();
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    m_owner->Guard([&] { m_owner->ShowSystemMenu(event->globalPos().x(), event->globalPos().y()); });
    event->accept();
  }
  void paintEvent(QPaintEvent* event) override {
    Painter painter(this);
    if (!m_owner->Paint(painter)) QDialog::paintEvent(event);
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    // Accepting on entry is what makes Qt send the later move and drop events; a drag without
    // local files is left unaccepted from the start.
    if (m_owner->MayDrop() && !PathsOf(event->mimeData()).empty()) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (m_owner->MayDrop() && !PathsOf(event->mimeData()).empty())
      event->acceptProposedAction();
    else
      event->ignore();
  }
  void dropEvent(QDropEvent* event) override {
    // The paths are taken and checked again at the drop, because the dialog may have stopped
    // accepting files since the drag entered.
    const std::vector<std::string> paths = PathsOf(event->mimeData());
    if (paths.empty() || !m_owner->MayDrop()) {
      event->ignore();
      return;
    }
    event->acceptProposedAction();
    m_owner->Drop(paths);
  }
  // Build installs this on edit fields only. The event is observed, not consumed: it still goes on
  // to the field, which needs it to show its caret.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      const QVariant id = watched->property("varoId");
      if (id.isValid()) m_owner->Notify(id.toInt(), EN_SETFOCUS);
    }
    return QDialog::eventFilter(watched, event);
  }

 private:
  QtDialog* m_owner;
};

bool Dialog::WindowMenuOffersHelp() { return true; }

std::unique_ptr<Dialog::Impl> NewDialogImpl(Dialog& dialog) { return std::make_unique<QtDialog>(dialog); }

// The window has to go here and not in the base class's destructor, where the overrides and the
// maps of this class would already be gone.
QtDialog::~QtDialog() { DestroyWindow(); }

QWidget* QtDialog::WindowWidget() const { return m_window; }

// The cast relies on NewDialogImpl being the source of the implementation, which makes a QtDialog
// for every dialog.
QWidget* Native::Window(const Dialog& dialog) { return static_cast<const QtDialog&>(*dialog.m_impl).WindowWidget(); }

QWidget* Native::Item(const Dialog& dialog, int id) {
  const Dialog::Control* c = dialog.State(id);
  return c ? static_cast<const QtDialog&>(*dialog.m_impl).WidgetOf(*c) : nullptr;
}

// Init runs before the window is shown, so what it fills in is there from the first painting. It
// may already end the dialog; exec must then be skipped, since the End that would leave its loop
// has passed and the user would face a finished dialog.
void QtDialog::RunModal() {
  Build(true);
  Init();
  if (!Ended()) {
    m_inModal = true;
    m_window->show();
    m_window->exec();
    m_inModal = false;
  }
  dialog.Destroy();
}

void QtDialog::CreateModeless() {
  Build(false);
  Init();
  if (!Ended()) m_window->show();
}

// May be called repeatedly, as the destructor does after an earlier call: without a window it
// returns at once. Destroying comes while the widgets still exist, Detached when the window, the
// timers and the widget map are gone.
void QtDialog::DestroyWindow() {
  if (!m_window) return;
  Destroying();
  DialogWindow* window = m_window;
  m_window = nullptr;  // notifications raised while the widgets go are dropped
  m_timers.clear();
  delete window;
  m_widgets.clear();
  Detached();
}

// Within exec, done hides the window and ends the loop, so RunModal goes on to destroy the dialog.
// Outside it there is no loop, and hiding is enough; the widgets stay until DestroyWindow.
void QtDialog::End(int result) {
  if (!m_window) return;
  if (m_inModal)
    m_window->done(result);
  else
    m_window->hide();
}

// Lays out every control in pixels from the template's dialog units, enlarges those whose text
// needs more room, and connects their signals. The new window is kept in a local variable until
// the end, so the dialog still counts as having no window while its widgets are set up.
void QtDialog::Build(bool modal) {
  InstallAccessibleNames();
  const DialogTemplate& tmpl = Template();
  auto* window = new DialogWindow(this);
  // The customise hint switches off Qt's default title bar buttons, so the window has just those
  // named here, and no maximise button: the size is fixed at the end of Build.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (tmpl.minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  window->setWindowFlags(flags);
  // Set before the window is first shown, or Qt leaves it modeless.
  if (modal) window->setWindowModality(Qt::ApplicationModal);
  window->setWindowTitle(ToQt(Caption()));
  const QFont font = DialogFont(tmpl);
  window->setFont(font);
  if (!WindowIcon().IsNull()) window->setWindowIcon(Native::Image(WindowIcon()));

  DialogUnits& units = Units();
  const QFontMetrics fm(font);
  // The average width of a letter, rounded to the nearest pixel: 52 letters divided by 26 give
  // twice the average, and adding 1 before halving rounds it. With 364 pixels, 364 / 26 is 14, and
  // (14 + 1) / 2 gives 7. All conversions to pixels below depend on it, so it must be set first.
  units.baseX = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
  units.baseY = fm.height();

  int right = units.ToPixelsX(tmpl.cx);
  int bottom = units.ToPixelsY(tmpl.cy);
  const int margin = units.ToPixelsX(7);

  for (const ControlTemplate& c : tmpl.controls) {
    QWidget* widget = nullptr;
    const QString text = ToQt(c.text);
    int x = units.ToPixelsX(c.x), y = units.ToPixelsY(c.y);
    int w = units.ToPixelsX(c.cx), h = units.ToPixelsY(c.cy);
    int minW = 0, minH = 0;
    switch (c.kind) {
      case ControlKind::PushButton:
      case ControlKind::DefPushButton: {
        auto* button = new QPushButton(text, window);
        button->setAutoDefault(true);
        if (c.kind == ControlKind::DefPushButton) button->setDefault(true);
        // The ampersand marks the access key and is not drawn, so it is left out of the width; two
        // average characters are added as room at the sides.
        minW = fm.horizontalAdvance(QString(text).remove(QLatin1Char('&'))) + fm.averageCharWidth() * 2;
        minH = button->minimumSizeHint().height();
        widget = button;
        break;
      }
      case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, window);
        edit->setAcceptDrops(false);  // files dropped on it go to the dialog
        // A borderless field always has the window's colours, whether it can be changed or not, so
        // ShowReadOnly, which would choose them by that state, is kept for fields with a frame.
        // The setReadOnly call after both branches covers the borderless ones.
        if (c.styles & style::NoBorder) {
          edit->setFrame(false);
          ShowOnWindow(edit, true);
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
          // Pressing Enter in the field must not add the typed text as an entry, and without a
          // completer Qt does not finish what the user types. The entries stay what ComboAdd put
          // in.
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
        // Ordinary labels have fixed texts and grow to hold them. A label with the path style
        // keeps the template's width, as ShowText fits its changing text to that width, and needs
        // only the height of one line.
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
        // An icon control carries its resource number as decimal text in the template.
        const Icon icon = LoadIcon(std::atoi(c.text.c_str()));
        if (!icon.IsNull()) label->setPixmap(Native::Image(icon).pixmap(32, 32));
        minW = minH = 32;
        widget = label;
        break;
      }
      case ControlKind::Progress: {
        auto* bar = new QProgressBar(window);
        // Progress is counted in ten-thousandths, so 2550 is 25.5 percent. Qt ignores a value
        // outside this range, and the bar keeps the one it had.
        bar->setRange(0, 10000);
        bar->setValue(0);
        bar->setTextVisible(false);
        widget = bar;
        break;
      }
    }
    if (h < minH) {
      // With a height of 14 and a need of 24, the control moves up by 5 and grows to 24, so its
      // centre stays where the template put it. A control moved above the window's top edge is set
      // back to 0 below.
      y -= (minH - h) / 2;  // grow about the centre so rows stay aligned
      h = minH;
    }
    if (w < minW) w = minW;
    if (y < 0) y = 0;
    widget->setGeometry(x, y, w, h);
    widget->setEnabled(!(c.styles & style::Disabled));
    const bool focusable = c.kind != ControlKind::Label && c.kind != ControlKind::Divider &&
                           c.kind != ControlKind::Icon && c.kind != ControlKind::Progress;
    // A control without the tab stop style can still be clicked into, but the Tab key passes over
    // it.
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
        ForgetAccessible(combo);
      }
    }
    // The window grows with its controls: where the template is 300 pixels wide, the margin 12 and
    // a control ends at 310, right becomes 322. It never gets smaller than the template's size.
    right = std::max(right, x + w + margin);
    bottom = std::max(bottom, y + h + margin / 2);

    if (c.id != IDC_STATIC) {
      AddControl(c);
      // Recorded after the control has grown and moved, as this geometry is what ShowText later
      // measures against. Static controls get no entry: they share one id and cannot be addressed.
      m_widgets[c.id] = Widget{widget, {}, widget->geometry()};
      if (c.kind == ControlKind::Label && (c.styles & style::PathEllipsis)) {
        qobject_cast<QLabel*>(widget)->setWordWrap(true);
        // An empty but valid property is enough for AccessibleFactory to recognise the label, so
        // it has to be there before the cached interface is dropped.
        widget->setProperty("varoWhole", QString());
        ForgetAccessible(widget);
      }
      // The handlers outlive this loop, so they capture a copy of the id and not the template
      // entry.
      const int id = c.id;
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QObject::connect(button, &QPushButton::clicked, window, [this, id] { Notify(id, BN_CLICKED); });
      } else if (auto* edit = AsEdit(widget)) {
        // This signal and the list's activated signal come from the user's actions only. Texts and
        // selections set by the program through ShowText or ComboSelect therefore do not return as
        // changes made by the user.
        QObject::connect(edit, &QLineEdit::textEdited, window, [this, id] { UserChange(id, EN_CHANGE); });
      } else if (auto* combo = AsCombo(widget)) {
        QObject::connect(combo, &QComboBox::activated, window, [this, id] { UserChange(id, CBN_SELCHANGE); });
        if (!combo->isEditable()) QObject::connect(combo, &QComboBox::currentIndexChanged, window, [combo] { Announce(combo); });
        if (combo->isEditable())
          QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, window,
                           [this, id] { UserChange(id, CBN_EDITCHANGE); });
      }
    }
  }
  window->setFixedSize(right, bottom);
  m_window = window;
}

// Goes through the template because the borderless style is recorded there and not in the widget.
// Fields that are neither read-only nor borderless are set as well, since they also hold colours
// copied from the old palette.
void QtDialog::FollowPalette() {
  for (const ControlTemplate& c : Template().controls) {
    auto it = m_widgets.find(c.id);
    if (c.kind != ControlKind::Edit || it == m_widgets.end()) continue;
    if (auto* edit = AsEdit(it->second.widget)) ShowOnWindow(edit, edit->isReadOnly() || (c.styles & style::NoBorder));
  }
}

void QtDialog::StartTimer(int id, int milliseconds) {
  // The lookup creates an empty slot for a new id. An existing timer is reused, so a second call
  // restarts it with the new interval instead of adding another; it then fires repeatedly until
  // StopTimer, which keeps the object for the next start.
  std::unique_ptr<QTimer>& timer = m_timers[id];
  if (!timer) {
    timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, m_window, [this, id] { Timer(id); });
  }
  timer->start(milliseconds);
}

void QtDialog::StopTimer(int id) {
  auto it = m_timers.find(id);
  if (it != m_timers.end()) it->second->stop();
}

void QtDialog::ShowText(Dialog::Control& c, const std::string& bytes) {
  QWidget* widget = WidgetOf(c);
  const QString text = ToQt(bytes);
  if (auto* edit = AsEdit(widget)) {
    edit->setText(text);
    // A text put there by the program shows from its beginning, not its end.
    edit->setCursorPosition(0);
  } else if (auto* combo = AsCombo(widget)) {
    if (combo->isEditable()) {
      combo->setEditText(text);
      combo->lineEdit()->setCursorPosition(0);
    }
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (c.tmpl->styles & style::PathEllipsis) {
      const Widget& w = m_widgets[c.Id()];
      const QFontMetrics fm(label->font());
      const int width = w.line.width();
      // Counts the lines the text takes when wrapped to the label's width: with a font height of
      // 16, a needed height of 32 gives 2. A word too long to break makes the box wider than the
      // label; 100 then stands for "does not fit", so that FitText goes on shortening.
      auto lines = [&fm, width](const QString& t) {
        const QRect need = fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, t);
        return need.width() <= width ? need.height() / std::max(fm.height(), 1) : 100;
      };
      // This stores the fitted text in w.shown, which the lines below read through the reference.
      // It also sets a tooltip of its own, so the one with the detail has to be set afterwards.
      ShowFitted(c, bytes, [&](const std::string& t) { return lines(ToQt(t)) <= 2; });
      label->setToolTip(ToQt(ToolTipText(bytes, w.shown, c.detail)));
      label->setAccessibleDescription(ToQt(c.detail));
      const QString shown = ToQt(w.shown);
      // A second line goes above the first, so that one line stays where it always is.
      QRect rect = w.line;
      // Only the top edge moves, so the rectangle gains a line's height upwards and, with the text
      // aligned to the bottom, the last line keeps its place.
      if (lines(shown) > 1) rect.setTop(rect.top() - fm.lineSpacing());
      label->setGeometry(rect);
      label->setAlignment(Qt::AlignLeft | (lines(shown) > 1 ? Qt::AlignBottom : Qt::AlignVCenter));
      label->setText(shown);
      const QString before = label->property("varoWhole").toString();
      // The events are raised only when the whole text differs, so that a status line set again to
      // the same text is not read out again. The property changes first, because WholeLine answers
      // from it.
      if (before != text) {
        label->setProperty("varoWhole", text);
        QAccessibleTextUpdateEvent update(label, 0, before, text);
        QAccessible::updateAccessibility(&update);
        QAccessibleEvent named(label, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
      }
    } else {
      label->setText(text);
    }
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setText(text);
  }
}

std::string QtDialog::FieldText(const Dialog::Control& c) const {
  QWidget* widget = WidgetOf(c);
  if (auto* edit = AsEdit(widget)) return FromQt(edit->text());
  if (auto* combo = AsCombo(widget)) return FromQt(combo->currentText());
  return {};
}

int QtDialog::ComboAdd(Dialog::Control& c, const std::string& bytes) {
  auto* combo = AsCombo(WidgetOf(c));
  if (!combo) return -1;
  const bool wasEmpty = combo->count() == 0;
  // Adding the first entry makes Qt select it and write it into an editable list's field, so what
  // stood there is saved beforehand and put back. Later additions do not change the selection and
  // need no such care.
  const QString field = combo->isEditable() ? combo->currentText() : QString();
  combo->addItem(ToQt(bytes));
  if (wasEmpty) {
    // Qt selects the first entry added; the list selects nothing by itself.
    combo->setCurrentIndex(-1);
    if (combo->isEditable()) combo->setEditText(field);
  }
  return combo->count() - 1;
}

void QtDialog::ComboReset(Dialog::Control& c) {
  auto* combo = AsCombo(WidgetOf(c));
  if (!combo) return;
  combo->clear();
  if (combo->isEditable()) combo->setEditText(QString());
}

// A negative index leaves nothing selected, and there is then no entry whose text the field could
// take.
void QtDialog::ComboSelect(Dialog::Control& c, int index) {
  auto* combo = AsCombo(WidgetOf(c));
  if (!combo) return;
  combo->setCurrentIndex(index);
  if (combo->isEditable() && index >= 0) combo->setEditText(combo->itemText(index));
}

void QtDialog::SetProgressText(Dialog::Control& c, const std::string& text) {
  auto* bar = qobject_cast<QProgressBar*>(WidgetOf(c));
  if (!bar) return;
  // What does not fit loses the middle of its names; the whole text is the tooltip.
  const QFontMetrics fm(bar->font());
  // Two average characters are kept free so that the text does not touch the bar's ends: a bar of
  // 300 pixels with an average of 7 leaves 286 for the text.
  const int width = bar->width() - fm.averageCharWidth() * 2;
  ShowFitted(c, text, [&fm, width](const std::string& t) { return fm.horizontalAdvance(ToQt(t)) <= width; }, c.shorter);
  // The bar's text is a format in which only %p, %v and %m stand for numbers; Qt has no
  // escape for them, so a text that holds one is shown without its '%'.
  QString format = ToQt(m_widgets[c.Id()].shown);
  for (const char* placeholder : {"%p", "%v", "%m"})
    format.replace(QLatin1String(placeholder), QLatin1String(placeholder + 1));
  bar->setFormat(format);
  bar->setTextVisible(!text.empty());
  // Read whole, and heard when it changes.
  bar->setAccessibleDescription(ToQt(text));
}

std::string QtDialog::Shown(const Dialog::Control& c) const {
  QWidget* widget = WidgetOf(c);
  // The bar returns its format with the placeholders filled in; as SetProgressText has taken those
  // out, this is the text the user sees. An invisible text counts as none.
  if (auto* bar = qobject_cast<QProgressBar*>(widget)) return bar->isTextVisible() ? FromQt(bar->text()) : "";
  if (auto* label = qobject_cast<QLabel*>(widget)) return FromQt(label->text());
  return {};
}

// Remembers what is shown for the callers, which put it on the widget in their own way. An empty
// shorter wording means there is none, and the tooltip is left empty when the text is shown in
// full.
void QtDialog::ShowFitted(const Dialog::Control& c, const std::string& text, const TextFits& fits,
                          const std::string& shorter) {
  Widget& w = m_widgets[c.Id()];
  w.shown = FitText(text, shorter, fits);
  w.widget->setToolTip(w.shown == text ? QString() : ToQt(text));
}

void QtDialog::SetCaption(const std::string& text) {
  if (m_window) m_window->setWindowTitle(ToQt(text));
}

void QtDialog::SetIcon(const Icon& icon) {
  if (m_window) m_window->setWindowIcon(Native::Image(icon));
}

bool QtDialog::IsIconic() const { return m_window && m_window->isMinimized(); }

bool QtDialog::IsInFront() const { return m_window && m_window->isActiveWindow() && !m_window->isMinimized(); }

void QtDialog::DefaultSysCommand(unsigned id) {
  if (!m_window) return;
  // The low four bits of a system command are not part of its code, so 0xF063 is treated as
  // 0xF060. Commands other than these two are ignored.
  switch (id & 0xFFF0u) {
    case SC_MINIMIZE:
      m_window->showMinimized();
      break;
    case SC_CLOSE:
      Close();
      break;
    default:
      break;
  }
}

namespace {

// Submenus are filled by recursion. Only a final entry carries its command id, as the action's
// data, which is how ShowSystemMenu knows what was chosen at any depth; a submenu's title has no
// command.
void AddMenuItems(QMenu& menu, const std::vector<Menu::Item>& items) {
  for (const Menu::Item& item : items) {
    if (item.separator) {
      menu.addSeparator();
      continue;
    }
    if (!item.submenu.empty()) {
      AddMenuItems(*menu.addMenu(ToQt(item.text)), item.submenu);
      continue;
    }
    QAction* action = menu.addAction(ToQt(item.text));
    action->setData(item.id);
    if (item.checked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
  }
}

}  // namespace

void QtDialog::ShowSystemMenu(int screenX, int screenY) {
  if (!m_window) return;
  QMenu menu(m_window);
  menu.setObjectName(QStringLiteral("windowMenu"));
  AddMenuItems(menu, SystemMenu().Items());
  // A submenu's choice comes back here too.
  QAction* chosen = menu.exec(QPoint(screenX, screenY));
  // The menu returns null when it is dismissed without a choice, and no command is sent then.
  if (chosen && m_window) SysCommand(chosen->data().toUInt());
}

}  // namespace varo::platform
