/*
 * Exercises the element tree through its public calls: text, attributes, child links, lookups,
 * copying and destruction. Elements made with new are handed to a parent and not deleted here, as
 * the tree takes them over. Several tests remove nodes and then append or read LastChild(),
 * because a stale last link would show up only then. Others compare addresses with STR_EMPTY to
 * check that a missing value is answered by the shared empty string, not by a temporary.
 */
#include "net/xmllite/xmlelement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"

namespace jabber {
namespace {

// Function-local statics build these names on first use, when the constants they need, such as
// STR_EMPTY, are already initialised.
const QName& A() { static const QName q(true, std::string("urn:t"), "a"); return q; }
const QName& B() { static const QName q(true, std::string("urn:t"), "b"); return q; }
const QName& C() { static const QName q(true, std::string("urn:t"), "c"); return q; }
const QName& Attr1() { static const QName q(true, STR_EMPTY, "attr1"); return q; }

// Counts text nodes as well as elements, which is how the tests tell merged text from separate
// nodes.
int CountChildren(const XmlElement& e) {
  int n = 0;
  for (const XmlChild* c = e.FirstChild(); c; c = c->NextChild()) ++n;
  return n;
}

TEST(XmlElementTest, BodyTextOnlyForASoleTextChild) {
  XmlElement e(A());
  e.AddText("hello");
  EXPECT_EQ("hello", e.BodyText());
  e.AddElement(new XmlElement(B()));
  EXPECT_EQ(&STR_EMPTY.str(), &e.BodyText());

  XmlElement two(A());
  // A null predecessor inserts at the front. Inserting nodes directly gives two neighbouring
  // texts, which AddText would have merged into one.
  two.InsertChildAfter(nullptr, new XmlText(std::string("x")));
  two.InsertChildAfter(two.FirstChild(), new XmlText(std::string("y")));
  EXPECT_EQ(2, CountChildren(two));
  EXPECT_EQ(STR_EMPTY.str(), two.BodyText());
}

TEST(XmlElementTest, AdjacentTextsMerge) {
  XmlElement e(A());
  e.AddText("a");
  e.AddText("b");
  EXPECT_EQ(1, CountChildren(e));
  EXPECT_EQ("ab", e.BodyText());
  XmlElement f(A());
  f.AddText("a");
  f.AddElement(new XmlElement(B()));
  f.AddText("b");
  // The element between them keeps the texts apart: text, element, text.
  EXPECT_EQ(3, CountChildren(f));
}

TEST(XmlElementTest, SetBodyTextEmptyRemovesEverything) {
  XmlElement e(A());
  e.AddText("a");
  e.AddElement(new XmlElement(B()));
  // An empty body leaves no child at all, not a text node holding an empty string.
  e.SetBodyText("");
  EXPECT_EQ(nullptr, e.FirstChild());
  EXPECT_EQ(nullptr, e.LastChild());
  e.SetBodyText("x");
  e.SetBodyText("y");
  EXPECT_EQ("y", e.BodyText());
}

TEST(XmlElementTest, UseDefaultNsAddsOwnDeclaration) {
  // The second argument asks for the xmlns attribute, whose value is the element's own namespace.
  XmlElement e(QName(true, std::string("jabber:client"), "iq"), true);
  ASSERT_NE(nullptr, e.FirstAttr());
  EXPECT_EQ(nullptr, e.FirstAttr()->NextAttr());
  EXPECT_EQ(QN_XMLNS, e.FirstAttr()->Name());
  EXPECT_EQ("jabber:client", e.FirstAttr()->Value());
}

TEST(XmlElementTest, DeepCopySharesNothing) {
  XmlElement src(A());
  src.AddAttr(Attr1(), "v");
  XmlElement* child = new XmlElement(B());
  child->AddText("text");
  src.AddElement(child);
  XmlElement copy(src);
  // The copy is changed in three places, an attribute, a nested text and the child list, so that a
  // part still shared with the source would show there.
  copy.SetAttr(Attr1(), "changed");
  copy.FirstNamed(B())->SetBodyText("other");
  copy.AddElement(new XmlElement(C()));
  EXPECT_EQ("v", src.Attr(Attr1()));
  EXPECT_EQ("text", src.FirstNamed(B())->BodyText());
  EXPECT_EQ(nullptr, src.FirstNamed(C()));
  EXPECT_EQ(src.Str().size() + 0, XmlElement(src).Str().size());
}

TEST(XmlElementTest, MissingAttrIsTheSharedEmptyString) {
  XmlElement e(A());
  // Attr answers with an empty string when the attribute is missing, so HasAttr is what tells that
  // apart from an attribute with an empty value.
  EXPECT_EQ(&STR_EMPTY.str(), &e.Attr(Attr1()));
  EXPECT_FALSE(e.HasAttr(Attr1()));
  e.SetAttr(Attr1(), "1");
  e.SetAttr(Attr1(), "2");
  EXPECT_EQ("2", e.Attr(Attr1()));
  e.ClearAttr(Attr1());
  EXPECT_FALSE(e.HasAttr(Attr1()));
  e.SetAttr(Attr1(), "3");  // The last-attribute link survived the removal.
  EXPECT_EQ("3", e.Attr(Attr1()));
}

TEST(XmlElementTest, DuplicateAddAttrIsKeptAndFirstWins) {
  mox::logger::testing::LogCapture log;
  XmlElement e(A());
  e.AddAttr(Attr1(), "first");
  // Checked before the repeat, so the single record found later must come from the second AddAttr.
  EXPECT_TRUE(log.records().empty()) << log.All();
  e.AddAttr(Attr1(), "second");
  EXPECT_EQ("first", e.Attr(Attr1()));
  EXPECT_NE(nullptr, e.FirstAttr()->NextAttr());
  std::vector<mox::logger::testing::LogCapture::Record> records = log.records();
  ASSERT_EQ(1u, records.size()) << log.All();
  // The failed assertion is logged and execution goes on, which is why the second attribute is in
  // the list as well.
  EXPECT_EQ("ASSERTION FAILED!: (!HasAttr(name))", records[0].text);
  EXPECT_EQ(mox::logger::LEVEL_ERROR, records[0].level);
  EXPECT_EQ("NetStack", records[0].category);
}

TEST(XmlElementTest, ClearNamedChildrenKeepsOrderAndLastLink) {
  XmlElement e(A());
  e.AddElement(new XmlElement(B()));
  e.AddElement(new XmlElement(B()));
  e.AddElement(new XmlElement(C()));
  e.AddElement(new XmlElement(B()));
  // From B, B, C, B this takes a run at the front and the last child, so both the first and the
  // last link have to move to C.
  e.ClearNamedChildren(B());
  EXPECT_EQ(1, CountChildren(e));
  EXPECT_EQ(e.FirstChild(), e.LastChild());
  // Appending goes wrong if the last link still refers to a removed node.
  e.AddElement(new XmlElement(A()));
  EXPECT_EQ(A(), e.LastChild()->AsElement()->Name());
  EXPECT_EQ(C(), e.FirstElement()->Name());
}

TEST(XmlElementTest, RemoveChildAfterPredecessorOfLast) {
  XmlElement e(A());
  e.AddElement(new XmlElement(B()));
  e.AddElement(new XmlElement(C()));
  XmlChild* first = e.FirstChild();
  // Removes C, the last child, so the last link must step back to the predecessor.
  e.RemoveChildAfter(first);
  EXPECT_EQ(first, e.LastChild());
  // Null stands for the position before the first child, so this removes the first child and
  // empties the list.
  e.RemoveChildAfter(nullptr);
  EXPECT_EQ(nullptr, e.FirstChild());
  EXPECT_EQ(nullptr, e.LastChild());
}

TEST(XmlElementTest, LookupsByNameAndNamespace) {
  XmlElement e(A());
  e.AddText("t");
  e.AddElement(new XmlElement(B()));
  e.AddElement(new XmlElement(QName(true, std::string("urn:other"), "b")));
  e.AddElement(new XmlElement(B()));
  // The first child is a text, which element lookups have to skip.
  EXPECT_EQ(B(), e.FirstElementName());
  const XmlElement* b = e.FirstNamed(B());
  ASSERT_NE(nullptr, b);
  EXPECT_NE(nullptr, b->NextNamed(B()));
  // The search from the first B passes over the "b" in urn:other, since the namespace must match
  // too, and ends after the second B.
  EXPECT_EQ(nullptr, b->NextNamed(B())->NextNamed(B()));
  EXPECT_EQ("urn:other", e.FirstWithNamespace("urn:other")->Name().Namespace());
  EXPECT_EQ(nullptr, e.FirstWithNamespace("urn:other")->NextWithNamespace("urn:other"));
  XmlElement* added = e.FindOrAddNamedChild(C());
  // The first call appended the child; this one must find it instead of adding another.
  EXPECT_EQ(added, e.FindOrAddNamedChild(C()));
  EXPECT_EQ(added, e.LastChild());
  EXPECT_EQ(STR_EMPTY.str(), e.TextNamed(C()));
  XmlElement empty(A());
  EXPECT_EQ(QN_EMPTY, empty.FirstElementName());
}

TEST(XmlElementTest, DepthFormsWalkIntoLastChild) {
  XmlElement e(A());
  e.AddElement(new XmlElement(B()));
  // Depth 1 adds to the last child of e, which is B. Depth 2 below goes one level further, through
  // B into C.
  e.AddElement(new XmlElement(C()), 1);
  e.AddAttr(Attr1(), "deep", 2);
  e.AddText("txt", 2);
  const XmlElement* c = e.FirstNamed(B())->FirstNamed(C());
  ASSERT_NE(nullptr, c);
  EXPECT_EQ("deep", c->Attr(Attr1()));
  EXPECT_EQ("txt", c->BodyText());
}

TEST(XmlElementTest, DeepTreeIsDestroyedWithoutRecursion) {
  // Deep enough to overflow the stack if destruction recursed.
  XmlElement* root = new XmlElement(A());
  XmlElement* cur = root;
  for (int i = 0; i < 200000; ++i) {
    XmlElement* next = new XmlElement(B());
    cur->AddElement(next);
    cur = next;
  }
  // Deleting the root releases all 200000 descendants. Nothing is asserted: the test passes if
  // this returns without exhausting the stack.
  delete root;
}

TEST(XmlElementTest, TrackerReportsNothing) {
  EXPECT_EQ(0, XmlElementTracker::Instance().HasReport());
  XmlElementTracker::Instance().Report();
}

}  // namespace
}  // namespace jabber
