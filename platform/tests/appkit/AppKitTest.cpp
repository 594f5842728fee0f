// The application framework's user-interface objects and interface files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "appkit/Application.h"
#include "runloop/EventQueue.h"
#include "system/InterfaceFile.h"

namespace {

using platform::CFStringCreateWithUTF8;
using platform::CFStringToUTF8;

// A program class: answers one action, has one outlet and one key.
class Target : public platform::NSObject, public platform::NSApplicationDelegate {
public:
    bool init() override { return initAnswer; }
    bool setOutlet(const std::string& name, platform::NSObject* object) override
    {
        if (name != "field") {
            return false;
        }
        field = dynamic_cast<platform::NSTextField*>(object);
        return field != nullptr;
    }
    bool respondsToAction(const platform::SEL& action) const override { return action == "press:"; }
    bool performAction(const platform::SEL&, platform::NSObject* sender) override
    {
        ++presses;
        lastSender = sender;
        return true;
    }
    bool hasKey(const std::string& key) const override { return key == "text"; }
    platform::NSString valueForKey(const std::string&) const override { return text; }
    bool setValueForKey(const std::string&, const platform::NSString& value) override
    {
        text = value;
        return true;
    }
    void SetText(const std::string& value)
    {
        text = CFStringCreateWithUTF8(value);
        didChangeValueForKey("text");
    }
    void applicationWillTerminate() override { ++terminations; }

    static inline bool initAnswer = true;
    platform::NSTextField* field = nullptr;
    platform::NSString text;
    int presses = 0;
    int terminations = 0;
    platform::NSObject* lastSender = nullptr;
};

struct Recorder : platform::AppKitFront {
    void Show(const platform::AppKitChange& change) override { changes.push_back(change); }
    std::vector<platform::AppKitChange> changes;
};

class AppKitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::EventQueue::Main().Reset();
        platform::ResetAppKit();
        Target::initAnswer = true;
        platform::RegisterInterfaceClass("Target", [] { return std::make_unique<Target>(); });
        platform::SetAppKitFront(&front);
        app = platform::NSApplication::sharedApplication();
    }
    void TearDown() override
    {
        platform::SetAppKitFront(nullptr);
        platform::UnregisterInterfaceClass("Target");
        platform::ResetAppKit();
        platform::EventQueue::Main().Reset();
    }
    std::unique_ptr<platform::LoadedInterface> Load(const std::string& text)
    {
        error.clear();
        return platform::LoadInterfaceText(text, app, error);
    }

    static constexpr const char* kFile = R"(<interface>
  <object id="target" class="Target"/>
  <menu id="menu"><item id="item" title="Press" action="press:" target="target"/></menu>
  <window id="win" title="Window"><field id="text"/><field id="secret" secure="true"/>
    <button id="button" title="Go" action="press:" target="target"/></window>
  <window id="other"/>
  <outlet source="target" name="field" destination="text"/>
  <binding source="text" binding="value" destination="target" keyPath="text"/>
  <application delegate="target"/>
</interface>)";

    Recorder front;
    platform::NSApplication* app = nullptr;
    std::string error;
};

TEST_F(AppKitTest, FileMakesAndConnectsItsObjects)
{
    auto loaded = Load(kFile);
    ASSERT_TRUE(loaded) << error;
    auto* target = loaded->objectAs<Target>("target");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->field, loaded->object("text"));
    EXPECT_EQ(app->delegate(), target);
    EXPECT_TRUE(loaded->sendAction("press:"));
    EXPECT_EQ(target->presses, 1);
    EXPECT_EQ(target->lastSender, loaded->object("item"));
    EXPECT_FALSE(loaded->sendAction("other:"));
    // the binding both ways
    EXPECT_TRUE(loaded->typeIntoField("text", CFStringCreateWithUTF8("typed")));
    EXPECT_EQ(CFStringToUTF8(target->text), "typed");
    target->SetText("set");
    EXPECT_EQ(CFStringToUTF8(loaded->objectAs<platform::NSTextField>("text")->stringValue()), "set");
    EXPECT_FALSE(loaded->typeIntoField("win", nullptr));
    // the file's own titles and values are no changes
    EXPECT_EQ(front.changes.size(), 2u);
    loaded.reset();
    EXPECT_EQ(app->delegate(), nullptr);
}

// A hidden item cannot be used until it is shown; a label takes no typing.
TEST_F(AppKitTest, HiddenItemsAndLabelsAreNotForTheUser)
{
    auto loaded = Load(R"(<interface>
  <object id="target" class="Target"/>
  <menu id="menu"><item id="hiddenItem" title="Stop" action="press:" target="target" hidden="true"/></menu>
  <window id="win" title="Window"><field id="label" editable="false" value="A notice"/></window>
</interface>)");
    ASSERT_TRUE(loaded) << error;
    auto* target = loaded->objectAs<Target>("target");
    auto* item = loaded->objectAs<platform::NSMenuItem>("hiddenItem");
    ASSERT_TRUE(target && item);
    EXPECT_TRUE(item->isHidden());
    EXPECT_FALSE(loaded->sendAction("press:")) << "a hidden item was used";
    EXPECT_EQ(target->presses, 0);
    item->setHidden(false);
    item->setHidden(false);
    EXPECT_TRUE(loaded->sendAction("press:"));
    EXPECT_EQ(target->presses, 1);
    item->setHidden(true);
    ASSERT_EQ(front.changes.size(), 2u) << "a change that changes nothing is not reported";
    EXPECT_EQ(front.changes[0].kind, platform::AppKitChange::Kind::ItemHidden);
    EXPECT_EQ(front.changes[0].object, "hiddenItem");
    EXPECT_EQ(front.changes[0].number, 0);
    EXPECT_EQ(front.changes[1].number, 1);

    auto* label = loaded->objectAs<platform::NSTextField>("label");
    ASSERT_TRUE(label);
    EXPECT_FALSE(label->isEditable());
    EXPECT_FALSE(loaded->typeIntoField("label", CFStringCreateWithUTF8("typed")));
    EXPECT_EQ(CFStringToUTF8(label->stringValue()), "A notice");
}

TEST_F(AppKitTest, BadFilesAreRefusedWithTheirReason)
{
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"<interface>", "no well-formed XML"},
        {"<menus/>", "the root element is not \"interface\""},
        {"<interface><thing/></interface>", "unknown element <thing>"},
        {"<interface><object id='a' class='Nowhere'/></interface>", "unknown class \"Nowhere\""},
        {"<interface><object class='Target'/></interface>", "<object> has no \"id\""},
        {"<interface><menu id='a'/><window id='a'/></interface>", "\"a\" names two objects"},
        {"<interface><menu id='a b'/></interface>", "is no identifier"},
        {"<interface><menu id='owner'/></interface>", "is no identifier"},
        {"<interface><menu id='m'><item action='x:'/></menu></interface>", "needs both an action and a target"},
        {"<interface><menu id='m'><item action='x' target='m'/></menu></interface>", "does not end in ':'"},
        {"<interface><menu id='m'><item action='x:' target='nobody'/></menu></interface>", "nothing is named"},
        {"<interface><object id='t' class='Target'/><menu id='m'><item action='x:' target='t'/></menu></interface>",
         "does not answer x:"},
        {"<interface><object id='t' class='Target'/><menu id='m'/>"
         "<outlet source='t' name='field' destination='m'/></interface>",
         "has no outlet \"field\" for \"m\""},
        {"<interface><object id='t' class='Target'/><window id='w'><field id='f'/></window>"
         "<binding source='f' binding='value' destination='t' keyPath='nokey'/></interface>",
         "has no key \"nokey\""},
        {"<interface><window id='w'><table id='t' dataSource='w'/></window></interface>", "is no table data source"},
        {"<interface><window id='w'><slider id='s'/></window></interface>", "unknown control <slider>"},
        {"<interface><menu id='m'/><application delegate='m'/></interface>", "cannot be the owner's application"},
        {"<interface><menu id='m' title='" + std::string(2000, 'x') + "'><item title='" + std::string(2000, 'x') +
             "'/></menu></interface>",
         "is too long"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Load(c.text)) << c.text.substr(0, 80);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error << "\n" << c.text.substr(0, 80);
    }
    std::string many = "<interface><menu id='m'>";
    for (int i = 0; i < 1100; ++i) {
        many += "<item/>";
    }
    EXPECT_FALSE(Load(many + "</menu></interface>"));
    EXPECT_NE(error.find("more than 1024 elements"), std::string::npos) << error;
    EXPECT_FALSE(platform::LoadInterfaceFile("/nonexistent/MainMenu.xml", app, error));
    EXPECT_EQ(error, "it cannot be opened");
}

TEST_F(AppKitTest, FailedInitIsNotedAndLeavesNoDelegate)
{
    Target::initAnswer = false;
    auto loaded = Load(kFile);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->failedInits(), std::vector<std::string>{"target"});
    EXPECT_EQ(app->delegate(), nullptr);
}

TEST_F(AppKitTest, WindowsStackFrontFirstAndCloseByTheirButton)
{
    auto loaded = Load(kFile);
    ASSERT_TRUE(loaded) << error;
    auto* win = loaded->objectAs<platform::NSPanelWindow>("win");
    auto* other = loaded->objectAs<platform::NSPanelWindow>("other");
    win->setLevel(platform::CGWindowLevelForKey(platform::kCGModalPanelWindowLevelKey));
    EXPECT_EQ(win->level(), 10);
    EXPECT_EQ(platform::CGWindowLevelForKey(platform::kCGNormalWindowLevelKey), 0);
    win->makeKeyAndOrderFront(nullptr);
    other->makeKeyAndOrderFront(nullptr);
    EXPECT_EQ(platform::WindowOrder(), (std::vector<std::string>{"other", "win"}));
    EXPECT_EQ(platform::KeyWindow(), "other");
    other->performClose(nullptr);
    EXPECT_EQ(platform::WindowOrder(), std::vector<std::string>{"win"});
    EXPECT_EQ(platform::KeyWindow(), "win");
    EXPECT_TRUE(win->isKeyWindow());
    EXPECT_FALSE(other->isVisible());
}

TEST_F(AppKitTest, WindowListsItsControlsAndClosingEmptiesItsSecureFields)
{
    auto loaded = Load(kFile);
    ASSERT_TRUE(loaded) << error;
    auto* win = loaded->objectAs<platform::NSPanelWindow>("win");
    const std::vector<platform::NSObject*> controls = {loaded->object("text"), loaded->object("secret"),
                                                        loaded->object("button")};
    EXPECT_EQ(win->subviews(), controls);
    EXPECT_TRUE(loaded->objectAs<platform::NSPanelWindow>("other")->subviews().empty());
    EXPECT_EQ(loaded->objects().size(), 8u);
    win->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(loaded->typeIntoField("text", CFStringCreateWithUTF8("kept")));
    ASSERT_TRUE(loaded->typeIntoField("secret", CFStringCreateWithUTF8("hunter2")));
    win->performClose(nullptr);
    EXPECT_EQ(CFStringToUTF8(loaded->objectAs<platform::NSTextField>("secret")->stringValue()), "");
    EXPECT_EQ(CFStringToUTF8(loaded->objectAs<platform::NSTextField>("text")->stringValue()), "kept");
    for (const platform::AppKitChange& change : front.changes) {
        for (const std::string& text : change.texts) {
            EXPECT_EQ(text.find("hunter2"), std::string::npos) << "the secure field's text was reported";
        }
    }
}

TEST_F(AppKitTest, ChangesOffTheMainThreadAreRefused)
{
    auto loaded = Load(kFile);
    ASSERT_TRUE(loaded) << error;
    auto* item = loaded->objectAs<platform::NSMenuItem>("item");
    std::thread other([&] {
        item->setTitle(CFStringCreateWithUTF8("elsewhere"));
        item->setState(platform::NSOnState);
        EXPECT_EQ(platform::NSStatusBar::systemStatusBar()->statusItemWithLength(32), nullptr);
    });
    other.join();
    EXPECT_EQ(CFStringToUTF8(item->title()), "Press");
    EXPECT_EQ(item->state(), platform::NSOffState);
    EXPECT_EQ(platform::RefusedChanges(), 3u);
    const auto logged = platform::LoggedLines();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0], "setTitle refused: not on the main thread");
}

TEST_F(AppKitTest, WorkPostedToTheMainThreadRunsThere)
{
    std::thread::id ranOn;
    std::thread other([&] { platform::PerformOnMainThread([&] { ranOn = std::this_thread::get_id(); }); });
    other.join();
    EXPECT_EQ(platform::EventQueue::Main().RunUntilIdle(), 1u);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(AppKitTest, DetachedThreadOutlivesTheCallAndIsWaitedFor)
{
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    platform::DetachNewThreadSelector([&] {
        while (!release.load()) {
            std::this_thread::yield();
        }
        // the main thread serves its queue while it waits
        platform::PerformOnMainThread([&] { ended.store(true); });
    });
    EXPECT_TRUE(platform::IsMultiThreaded());
    EXPECT_FALSE(platform::WaitForDetachedThreads(std::chrono::milliseconds(30)));
    release.store(true);
    EXPECT_TRUE(platform::WaitForDetachedThreads(std::chrono::seconds(10)));
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_TRUE(ended.load());
}

TEST_F(AppKitTest, AlertWaitsForItsAnswer)
{
    platform::PerformOnMainThread([] {
        ASSERT_TRUE(platform::OpenAlert());
        EXPECT_EQ(platform::OpenAlert()->caption, "Caption");
        EXPECT_TRUE(platform::AnswerAlert());
    });
    EXPECT_EQ(platform::NSRunAlertPanel(CFStringCreateWithUTF8("Caption"), CFStringCreateWithUTF8("Text"),
                                        CFStringCreateWithUTF8("Ok")),
              platform::NSAlertDefaultReturn);
    EXPECT_FALSE(platform::OpenAlert());
    EXPECT_FALSE(platform::AnswerAlert());
    platform::SetAlertsAnsweredAtOnce(true);
    platform::NSRunAlertPanel(nullptr, nullptr, nullptr);
    ASSERT_EQ(front.changes.size(), 4u);
    EXPECT_EQ(front.changes[0].texts, (std::vector<std::string>{"Caption", "Text"}));
}

TEST_F(AppKitTest, TerminateTellsTheDelegateOnceAndEndsTheRun)
{
    auto loaded = Load(kFile);
    ASSERT_TRUE(loaded) << error;
    platform::PerformOnMainThread([this] {
        app->terminate(nullptr);
        app->terminate(nullptr);
    });
    app->run();
    EXPECT_FALSE(app->isRunning());
    EXPECT_EQ(loaded->objectAs<Target>("target")->terminations, 1);
}

TEST_F(AppKitTest, StatusItemReportsImageAndMenu)
{
    auto loaded = Load(kFile);
    ASSERT_TRUE(loaded) << error;
    platform::NSStatusItem* item = platform::NSStatusBar::systemStatusBar()->statusItemWithLength(32);
    ASSERT_TRUE(item);
    front.changes.clear();
    item->setMenu(loaded->objectAs<platform::NSMenu>("menu"));
    item->setMenu(loaded->objectAs<platform::NSMenu>("menu"));
    ASSERT_EQ(front.changes.size(), 1u);
    EXPECT_EQ(front.changes[0].texts, std::vector<std::string>{"menu"});
    platform::NSStatusBar::systemStatusBar()->removeStatusItem(item);
    EXPECT_TRUE(platform::StatusItems().empty());
}

TEST_F(AppKitTest, PngPixelsAreThoseImageMagickReads)
{
    char dir[] = "/tmp/hx_png_dir_XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string png = std::string(dir) + "/gradient.png";
    const std::string rgba = std::string(dir) + "/gradient.rgba";
    // partly transparent, so that the samples stay unpremultiplied
    ASSERT_EQ(std::system(("convert -size 7x5 gradient:'#FF8000-#0040C0' -alpha set -channel A -evaluate set 40% "
                           "+channel png32:" + png + " && convert " + png + " -depth 8 rgba:" + rgba)
                              .c_str()),
              0);
    std::ifstream in(rgba, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto image = platform::NSImage::initWithContentsOfFile(png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pngPixelsWide(), 7);
    ASSERT_EQ(image->pngPixelsHigh(), 5);
    ASSERT_EQ(bytes.size(), image->pngPixels().size() * 4);
    for (size_t i = 0; i < image->pngPixels().size(); ++i) {
        const uint32_t pixel = image->pngPixels()[i];
        const auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i * 4 + k])); };
        ASSERT_EQ(pixel, at(3) << 24 | at(0) << 16 | at(1) << 8 | at(2)) << "pixel " << i;
    }
    // a damaged image keeps its name and size and draws as nothing
    std::ifstream whole(png, std::ios::binary);
    std::vector<uint8_t> file{std::istreambuf_iterator<char>(whole), std::istreambuf_iterator<char>()};
    std::vector<uint32_t> pixels{1};
    int width = 0;
    int height = 0;
    EXPECT_TRUE(platform::NSImage::DecodePNG(file.data(), file.size(), pixels, width, height));
    EXPECT_FALSE(platform::NSImage::DecodePNG(file.data(), file.size() / 2, pixels, width, height));
    EXPECT_TRUE(pixels.empty());
    {
        std::ofstream cut(png, std::ios::binary | std::ios::trunc);
        cut.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size() / 2));
    }
    auto damaged = platform::NSImage::initWithContentsOfFile(png);
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->size().width, 7.0f);
    EXPECT_TRUE(damaged->pngPixels().empty());
    std::filesystem::remove_all(dir);
}

TEST_F(AppKitTest, PngImagesKeepTheirNameAndSize)
{
    // the smallest header: signature, then the header chunk's length and type
    const uint8_t header[24] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0,  0,  13,
                                'I',  'H', 'D', 'R', 0,    0,    0,    28,   0, 0, 0, 30};
    int width = 0;
    int height = 0;
    EXPECT_TRUE(platform::NSImage::ReadPNGSize(header, sizeof header, width, height));
    EXPECT_EQ(width, 28);
    EXPECT_EQ(height, 30);
    EXPECT_FALSE(platform::NSImage::ReadPNGSize(header, 23, width, height));
    uint8_t huge[24];
    std::copy(std::begin(header), std::end(header), huge);
    huge[17] = 0x01;  // 65564 pixels wide
    EXPECT_FALSE(platform::NSImage::ReadPNGSize(huge, sizeof huge, width, height));
    char path[] = "/tmp/hx_png_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, header, sizeof header), 24);
    ::close(fd);
    auto image = platform::NSImage::initWithContentsOfFile(path);
    ::unlink(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->name(), std::string(path).substr(5));
    EXPECT_EQ(image->size().width, 28.0f);
    EXPECT_FALSE(platform::NSImage::initWithContentsOfFile("/nonexistent.png"));
    platform::SetBundleResourcePath("/tmp");
    EXPECT_EQ(platform::NSBundlePathForResource("../etc/passwd", ""), "");
    EXPECT_EQ(platform::NSBundlePathForResource("no_such_resource", "png"), "");
}

}  // namespace
