/*
 * Checks how collections of items are turned into XML text and read back. Probe items hold one
 * property of each kind plus a nested collection of leaf items, and both classes describe
 * themselves through static property lists. FillProbe sets the values that ProbeBlock spells out
 * as text, so the two have to change together. The writing tests compare exact text, line ends
 * included; the reading tests load hand-written fragments and pin down what is tolerated, what
 * stops the reading and what raises an error. The last group repeats this through files in a
 * temporary folder.
 */
#include "support/Files.h"
#include "support/TempDir.h"
#include "xmlstore/PropertyRegistration.h"
#include "xmlstore/xmlworks.h"

#include <gtest/gtest.h>

using namespace xmlstore;
using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

namespace {

// A nested item that shares the property name "Name" with its outer item.
class TLeafCollectionItem : public TXMLCollectionItem {
public:
    // The expected texts call the element Leaf, which is this name less its leading T and its
    // CollectionItem ending.
    static constexpr std::string_view ClassName = "TLeafCollectionItem";
    using TXMLCollectionItem::TXMLCollectionItem;
    // Static, so that the properties can be had without an item: the document of an empty
    // collection still declares its items' elements.
    static const TPropertyList& ClassProperties()
    {
        // Built on the first call and shared by all items from then on, which works because the
        // entries hold member pointers and not a particular object.
        static const TPropertyList list = InheritProperties(
            TXMLCollectionItem::ClassProperties(),
            {StringProperty<TLeafCollectionItem>("Name", &TLeafCollectionItem::Name, &TLeafCollectionItem::SetName)});
        return list;
    }
    // Gives code that knows an item only by its base class the same list that the static function
    // returns.
    const TPropertyList& GetSerialisableProperties() const override { return ClassProperties(); }
    const std::string& Name() const { return FName_; }
    void SetName(const std::string& name) { FName_ = name; }

private:
    std::string FName_;
};

class TLeafCollection : public TXMLCollection {
public:
    TLeafCollection() : TXMLCollection(ItemClassOf<TLeafCollectionItem>()) {}
    std::string_view GetClassName() const override { return "TLeafCollection"; }
    TLeafCollectionItem& Items(std::size_t i) const
    {
        // The cast is unchecked. It holds because the constructor registers TLeafCollectionItem as
        // the class of the items.
        return static_cast<TLeafCollectionItem&>(TXMLCollection::Items(i));
    }
};

enum class TMode { mdOff, mdOn };

// One property of every kind the store can write.
class TProbeCollectionItem : public TXMLCollectionItem {
public:
    static constexpr std::string_view ClassName = "TProbeCollectionItem";
    using Self = TProbeCollectionItem;
    // The nested collection exists as soon as the item does, so both loading and FillProbe can add
    // leaves without creating it first.
    explicit TProbeCollectionItem(TXMLCollection& owner)
        : TXMLCollectionItem(owner), Children(std::make_unique<TLeafCollection>())
    {}
    static const TPropertyList& ClassProperties()
    {
        // The order here differs on purpose-relevant points from the expected text, which is
        // alphabetical: a writer that simply followed this list would fail. Counter and Count also
        // test that a name which begins another one is not mistaken for it.
        static const TPropertyList list =
            InheritProperties(TXMLCollectionItem::ClassProperties(),
                              {
                                  StringProperty<Self>("Name", &Self::GetName, &Self::SetName),
                                  IntegerProperty<Self>("Counter", &Self::GetCounter, &Self::SetCounter),
                                  IntegerProperty<Self>("Count", &Self::GetCount, &Self::SetCount),
                                  Int64Property<Self>("Big", &Self::GetBig, &Self::SetBig),
                                  CharProperty<Self>("Letter", &Self::GetLetter, &Self::SetLetter),
                                  EnumProperty<Self>("Mode", {"mdOff", "mdOn"}, &Self::GetMode, &Self::SetMode),
                                  FloatProperty<Self>("Ratio", &Self::GetRatio, &Self::SetRatio),
                                  CollectionProperty<Self>("Children", &Self::GetChildren),
                                  CollectionProperty<Self>("Owner", &Self::GetOwner),
                                  OtherProperty("Flags"),
                              });
        return list;
    }
    const TPropertyList& GetSerialisableProperties() const override { return ClassProperties(); }

    const std::string& GetName() const { return Name; }
    void SetName(const std::string& v) { Name = v; }
    int GetCount() const { return Count; }
    void SetCount(int v) { Count = v; }
    int GetCounter() const { return Counter; }
    void SetCounter(int v) { Counter = v; }
    std::int64_t GetBig() const { return Big; }
    void SetBig(std::int64_t v) { Big = v; }
    char GetLetter() const { return Letter; }
    void SetLetter(char v) { Letter = v; }
    TMode GetMode() const { return Mode; }
    void SetMode(TMode v) { Mode = v; }
    double GetRatio() const { return Ratio; }
    void SetRatio(double v) { Ratio = v; }
    // Lends the pointer; the item keeps ownership, so it must not be used after the item is gone.
    TLeafCollection* GetChildren() const { return Children.get(); }
    // Stands for a collection property without a collection. ProbeBlock expects an empty Owner
    // element for it.
    TLeafCollection* GetOwner() const { return nullptr; }

    std::string Name;
    int Count = 0;
    int Counter = 0;
    std::int64_t Big = 0;
    char Letter = '.';
    // The starting value matters to the test with the misspelt identifier, which expects to find
    // it unchanged.
    TMode Mode = TMode::mdOff;
    double Ratio = 0;
    std::unique_ptr<TLeafCollection> Children;
};

class TProbeCollection : public TXMLCollection {
public:
    TProbeCollection() : TXMLCollection(ItemClassOf<TProbeCollectionItem>()) {}
    std::string_view GetClassName() const override { return "TProbeCollection"; }
    TProbeCollectionItem& Add() { return static_cast<TProbeCollectionItem&>(TXMLCollection::Add()); }
    TProbeCollectionItem& Items(std::size_t i) const
    {
        return static_cast<TProbeCollectionItem&>(TXMLCollection::Items(i));
    }
};

// Children and Owner appear in the content list of Probe but have no ELEMENT line of their own
// here, while Flags, which has no accessors, is declared like a plain value.
const std::string EmptyProbeDocument =
    "<?xml version = \"1.0\" ?>\r\n"
    "  <!DOCTYPE Probe-list [\r\n"
    "    <!ELEMENT Probe-list (Probe*) >\r\n"
    "    <!ELEMENT Probe (Big,Children,Count,Counter,Flags,Letter,Mode,Name,Owner,Ratio) >\r\n"
    "    <!ELEMENT Big (#PCDATA)>\r\n"
    "    <!ELEMENT Count (#PCDATA)>\r\n"
    "    <!ELEMENT Counter (#PCDATA)>\r\n"
    "    <!ELEMENT Flags (#PCDATA)>\r\n"
    "    <!ELEMENT Letter (#PCDATA)>\r\n"
    "    <!ELEMENT Mode (#PCDATA)>\r\n"
    "    <!ELEMENT Name (#PCDATA)>\r\n"
    "    <!ELEMENT Ratio (#PCDATA)>\r\n"
    "  ]>\r\n"
    "<Probe-list>\r\n"
    "</Probe-list>\r\n";

// The elements come in alphabetical order and nested blocks are not indented further than outer
// ones. The nested items have a blank line before and after them. Flags and Owner have no value to
// write and still get an empty element.
const std::string ProbeBlock = "  <Probe>\r\n"
                               "  <Big>-9000000000</Big>\r\n"
                               "  <Children>\r\n\r\n  <Leaf>\r\n  <Name>x</Name>\r\n  </Leaf>\r\n\r\n  </Children>\r\n"
                               "  <Count>-5</Count>\r\n"
                               "  <Counter>7</Counter>\r\n"
                               "  <Flags></Flags>\r\n"
                               "  <Letter>&#x3C;</Letter>\r\n"
                               "  <Mode>mdOn</Mode>\r\n"
                               "  <Name>a b</Name>\r\n"
                               "  <Owner></Owner>\r\n"
                               "  <Ratio>1E20</Ratio>\r\n"
                               "  </Probe>\r\n";

// The values are picked for their edge cases: Big does not fit in 32 bits, Letter has to be
// escaped, Ratio needs an exponent and Name has a space inside that must survive trimming.
void FillProbe(TProbeCollectionItem& item)
{
    item.Name = "a b";
    item.Count = -5;
    item.Counter = 7;
    item.Big = -9000000000;
    item.Letter = '<';
    item.Mode = TMode::mdOn;
    item.Ratio = 1e20;
    static_cast<TLeafCollectionItem&>(item.Children->Add()).SetName("x");
}

} // namespace

TEST(XmlEscaping, EncodesAndDecodesTheTable)
{
    struct Case {
        std::string plain, escaped;
    };
    // Letters, digits, spaces, commas and hyphens stay as they are, while dots, colons,
    // backslashes and underscores are escaped. Bytes from 0x80 up are escaped one by one, without
    // regard to any character encoding. The last case passes its length, since a plain literal
    // would end at the zero byte.
    const Case cases[] = {
        {"a<b>&c", "a&#x3C;b&#x3E;&#x26;c"},      {"C:\\Temp\\a.txt", "C&#x3A;&#x5C;Temp&#x5C;a&#x2E;txt"},
        {"My Settings, 1-2", "My Settings, 1-2"}, {"a_b\xE4\xFF\x80", "a&#x5F;b&#xE4;&#xFF;&#x80;"},
        {"one\r\ntwo", "one&#x0D;&#x0A;two"},     {std::string("a\0b", 3), "a&#x00;b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeXMLText(c.plain), c.escaped) << c.plain;
        EXPECT_EQ(DecodeXMLText(c.escaped), c.plain) << c.escaped;
    }
}

TEST(XmlEscaping, DecodingQuirks)
{
    // Padding is written but does not survive reading.
    EXPECT_EQ(EncodeXMLText(" padded "), " padded ");
    EXPECT_EQ(DecodeXMLText(" padded "), "padded");
    // The escapes stand for a tab, a line feed and a space, and all three vanish, so trimming
    // happens after decoding. Escaping therefore does not protect white space at the ends.
    EXPECT_EQ(DecodeXMLText("&#x09;x&#x0A;&#x20;"), "x");
    // A produced character is never examined again.
    EXPECT_EQ(DecodeXMLText("&#x26;#x41;"), "&#x41;");
    // Letters beyond "f" count on (code minus 87), other non-digits count 0; the low byte is kept.
    EXPECT_EQ(DecodeXMLText("[&#xg1;]"), "[\x01]");
    // Worked through: "z" is 122, less 87 gives 35, and 35 * 16 + 35 is 595 or 0x253, whose low
    // byte 0x53 is "S". In the same way "g1" gives 16 * 16 + 1 = 257, which leaves 1.
    EXPECT_EQ(DecodeXMLText("[&#xzz;]"), "[S]");
    // "!" counts 0 and "A" counts 10, which makes a line feed. The brackets keep it away from the
    // ends, where it would be trimmed.
    EXPECT_EQ(DecodeXMLText("[&#x!A;]"), "[\n]");
    // Upper-case hex digits and a sixth character that is not ";" are accepted.
    EXPECT_EQ(DecodeXMLText("&#x4a!&#x4A;"), "JJ");
    // Too short to be an escape.
    EXPECT_EQ(DecodeXMLText("&#x41"), "&#x41");
}

TEST(XmlCollection, EmptyCollectionDocument)
{
    TProbeCollection probes;
    EXPECT_EQ(probes.GetXML(), EmptyProbeDocument);
}

TEST(XmlCollection, ItemBlockWithEveryKind)
{
    TProbeCollection probes;
    FillProbe(probes.Add());
    EXPECT_EQ(ItemToXML(probes.Items(0)), ProbeBlock);
    const std::string xml = probes.GetXML();
    // The declarations of the nested collection are inserted where Children falls in the alphabet,
    // directly before Count, and bring the elements of the leaf with them.
    EXPECT_NE(
        xml.find("    <!ELEMENT Children (Leaf*)>\r\n    <!ELEMENT Leaf (Name) >\r\n    <!ELEMENT Name (#PCDATA)>\r\n"
                 "    <!ELEMENT Count (#PCDATA)>"),
        std::string::npos)
        << xml;
    // ProbeBlock ends with a line end already, so the one added here shows as a blank line before
    // the closing tag.
    EXPECT_TRUE(xml.ends_with("<Probe-list>\r\n" + ProbeBlock + "\r\n</Probe-list>\r\n")) << xml;
}

TEST(XmlCollection, RoundTripKeepsEveryValue)
{
    TProbeCollection written;
    FillProbe(written.Add());
    written.Add().Name = "second";
    // A third has no exact decimal form, so this value is expected to change on its way through
    // the text.
    written.Items(1).Ratio = 1.0 / 3;
    TProbeCollection read;
    read.LoadFromXML(written.GetXML());
    // Stops the test when the count is wrong, because the lines below index into the items.
    ASSERT_EQ(read.Count(), 2u);
    const TProbeCollectionItem& first = read.Items(0);
    EXPECT_EQ(first.Name, "a b");
    EXPECT_EQ(first.Count, -5);
    EXPECT_EQ(first.Counter, 7);
    EXPECT_EQ(first.Big, -9000000000);
    EXPECT_EQ(first.Letter, '<');
    EXPECT_EQ(first.Mode, TMode::mdOn);
    EXPECT_EQ(first.Ratio, 1e20);
    ASSERT_EQ(first.Children->Count(), 1u);
    EXPECT_EQ(first.Children->Items(0).Name(), "x");
    EXPECT_EQ(read.Items(1).Name, "second");
    EXPECT_EQ(read.Items(1).Ratio, 0.333333333333333); // 15 significant digits are written
    // Holds although the second Ratio has changed: the shortened number is written with the same
    // 15 digits again, so a second round loses nothing more.
    EXPECT_EQ(read.GetXML(), written.GetXML());
}

TEST(XmlCollection, ReadsTagsInAnyOrderAndCaseAndSkipsUnknownOnes)
{
    TProbeCollection probes;
    // The text has no declaration, no document type and no enclosing list element; the Probe
    // blocks alone are enough for reading. The spaces around 3 are trimmed before the conversion.
    probes.LoadFromXML(
        "<Probe>\r\n<RATIO>2.5</RATIO><unknown>q</unknown><name>&#x41;</name><count> 3 </count></Probe>");
    ASSERT_EQ(probes.Count(), 1u);
    EXPECT_EQ(probes.Items(0).Ratio, 2.5);
    EXPECT_EQ(probes.Items(0).Name, "A");
    EXPECT_EQ(probes.Items(0).Count, 3);
}

TEST(XmlCollection, OuterPropertyTakesTheLastElementOfItsNameNestedOnesIncluded)
{
    TProbeCollection probes;
    // The nested Name comes last here and wins. In written documents Children precedes Name, so
    // the outer name is the last one and survives, as the round trip shows with "a b" and "x".
    probes.LoadFromXML("<Probe><Name>outer</Name><Children><Leaf><Name>inner</Name></Leaf></Children></Probe>");
    ASSERT_EQ(probes.Count(), 1u);
    EXPECT_EQ(probes.Items(0).Name, "inner");
    ASSERT_EQ(probes.Items(0).Children->Count(), 1u);
    EXPECT_EQ(probes.Items(0).Children->Items(0).Name(), "inner");
}

TEST(XmlCollection, ReadingStopsAtStrayClosingTagAndMissingClosingTag)
{
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // The first case loses "b" because a closing tag without an opening one precedes it. In the
    // second, "c" is dropped because its block is not closed, while the complete blocks before it
    // are kept.
    const Case cases[] = {
        {"<Probe><Name>a</Name></Probe> </Probe> <Probe><Name>b</Name></Probe>", {"a"}},
        {"<Probe><Name>a</Name></Probe><Probe><Name>b</Name></Probe><Probe><Name>c</Name>", {"a", "b"}},
        {"</Probe><Probe><Name>a</Name></Probe>", {}},
        {"", {}},
        {"<Probe><Name>a</Name>", {}},
    };
    for (const Case& c : cases) {
        TProbeCollection probes;
        // Puts an item in beforehand, so that the cases expecting no names also prove that loading
        // discards the old items, even for an empty text.
        probes.Add();
        probes.LoadFromXML(c.text);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < probes.Count(); ++i)
            names.push_back(probes.Items(i).Name);
        EXPECT_EQ(names, c.names) << c.text;
    }
}

TEST(XmlCollection, ConversionErrorKeepsTheItemsReadSoFar)
{
    struct Case {
        const char* element;
        const char* message;
    };
    // The long number has only digits but exceeds the range of an int. The blank letter is
    // reported as '' because the text is trimmed first.
    const Case cases[] = {
        {"<Count>abc</Count>", "'abc' is not a valid integer value"},
        {"<Count>99999999999</Count>", "'99999999999' is not a valid integer value"},
        {"<Big></Big>", "'' is not a valid integer value"},
        {"<Ratio>1,5</Ratio>", "'1,5' is not a valid floating point value"},
        {"<Letter>  </Letter>", "'' is not a valid character value"},
    };
    for (const Case& c : cases) {
        TProbeCollection probes;
        const std::string text = "<Probe><Name>a</Name></Probe><Probe><Name>b</Name>" + std::string(c.element) +
                                 "</Probe><Probe><Name>c</Name></Probe>";
        try {
            probes.LoadFromXML(text);
            ADD_FAILURE() << "no error for " << c.element;
        } catch (const EXMLException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The item with the faulty element stays in the collection with the name it was given, and
        // the third block is not read at all.
        ASSERT_EQ(probes.Count(), 2u) << c.element;
        EXPECT_EQ(probes.Items(1).Name, "b");
    }
}

TEST(XmlCollection, UnknownEnumerationIdentifierLeavesTheValue)
{
    TProbeCollection probes;
    // Identifiers are compared with their case, unlike tag names. An unknown one raises no error,
    // and the item after it is still read.
    probes.LoadFromXML("<Probe><Mode>mdon</Mode></Probe><Probe><Mode>mdOn</Mode></Probe>");
    ASSERT_EQ(probes.Count(), 2u);
    EXPECT_EQ(probes.Items(0).Mode, TMode::mdOff);
    EXPECT_EQ(probes.Items(1).Mode, TMode::mdOn);
}

TEST(XmlCollectionFile, SaveWritesCRLFAndLoadAcceptsAnyLineEnd)
{
    TTempDir dir;
    TProbeCollection written;
    FillProbe(written.Add());
    SaveCollectionToFile(written, dir / "p.xml");
    const std::string bytes = ReadFile(dir / "p.xml");
    EXPECT_EQ(bytes, written.GetXML());

    std::string unix;
    for (char c : bytes)
        if (c != '\r')
            unix += c;
    // The second variant also lacks the final line end. Both must load to the same items, which
    // write CRLF again.
    for (const std::string& variant : {unix, unix.substr(0, unix.size() - 1)}) {
        WriteFile(dir / "q.xml", variant);
        TProbeCollection read;
        EXPECT_TRUE(LoadCollectionFromFile(read, dir / "q.xml"));
        ASSERT_EQ(read.Count(), 1u);
        EXPECT_EQ(read.GetXML(), bytes);
    }
}

TEST(XmlCollectionFile, LoadReportsMissingFilesAndErrors)
{
    TTempDir dir;
    TProbeCollection probes;
    probes.Add().Name = "kept";
    // A missing file leaves the collection as it was.
    EXPECT_FALSE(LoadCollectionFromFile(probes, dir / "missing.xml"));
    ASSERT_EQ(probes.Count(), 1u);
    EXPECT_EQ(probes.Items(0).Name, "kept");

    WriteFile(dir / "bad.xml", "<Probe><Name>a</Name></Probe>\n<Probe><Count>x</Count></Probe>\n");
    // The same false is returned here, but the old item is gone and the blocks read up to the
    // error have taken its place. A caller cannot tell from the result whether the collection
    // changed.
    EXPECT_FALSE(LoadCollectionFromFile(probes, dir / "bad.xml"));
    ASSERT_EQ(probes.Count(), 2u);
    EXPECT_EQ(probes.Items(0).Name, "a");
}

TEST(XmlCollectionFile, SaveRaisesWhenTheFileCannotBeCreated)
{
    TTempDir dir;
    TProbeCollection probes;
    // Saving raises an error where loading returns false. The folder in between does not exist, so
    // the file cannot be created.
    EXPECT_THROW(SaveCollectionToFile(probes, dir / "no-such-folder" / "p.xml"), std::system_error);
}
