// The document as indented text and back (docs/host-document.md).

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/BaseDocument.h"
#include "sdk/BaseMaterial.h"
#include "sdk/BaseObject.h"
#include "sdk/CTrack.h"
#include "sdk/HostControl.h"

namespace host {

namespace {

constexpr const char* kHeader = "host document";

// Pairs a type number with its word in the text. Writer looks up by number and Reader by word, so
// both directions share this one table.
struct TypeWord {
  long type;
  const char* word;
};
constexpr TypeWord kTypeWords[] = {
    {Onull, "null"},      {Obackground, "background"}, {Oplane, "plane"},
    {Ocone, "cone"},      {Ocamera, "camera"},         {Opolygon, "polygon"},
    {Ttexture, "texture"}, {Mmaterial, "material"},    {Xbitmap, "bitmap"},
};

// A type without a word is written as its number, which Reader::Type accepts as well, so such a
// type still survives a save and load.
std::string type_word(long type) {
  for (const auto& t : kTypeWords)
    if (t.type == type) return t.word;
  return std::to_string(type);
}

// ---- writing ----

std::string number(double v) {
  // to_chars without a precision gives the shortest text that reads back as the same double,
  // whatever the locale; 64 characters are ample for it. It writes no terminator, so the string
  // ends at r.ptr.
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

// Puts text in quotes so that blanks in it do not split it. Quotes and backslashes get a
// backslash, and a line break becomes a backslash and an n, because Reader splits the input into
// lines before it looks at quotes.
std::string quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') q += '\\';
    if (c == '\n') {
      q += "\\n";
      continue;
    }
    q += c;
  }
  return q + '"';
}

std::string vector_text(const Vector& v) {
  return number(v.x) + ' ' + number(v.y) + ' ' + number(v.z);
}

// Both parts of the fraction are written, so 10/30 stays 10/30 and no time is rounded to a decimal
// number.
std::string time_text(const BaseTime& t) {
  return number(t.GetNumerator()) + '/' + number(t.GetDenominator());
}

// Writes the kind word, then the value; Reader::Value takes the same words, so a new kind needs a
// case in both.
std::string value_text(const GeData& d) {
  switch (d.GetType()) {
    case GeData::kLong:
      return "long " + std::to_string(d.GetLong());
    case GeData::kReal:
      return "real " + number(d.GetReal());
    case GeData::kString:
      return "string " + quoted(d.GetString().GetStd());
    case GeData::kFilename:
      return "filename " + quoted(d.GetFilename().GetString().GetStd());
    case GeData::kVector:
      return "vector " + vector_text(d.GetVector());
    case GeData::kVoid:
      // An address means nothing in another run, so just the kind is kept; Reader turns it into a
      // null pointer.
      return "pointer";
    default:
      return "none";
  }
}

// Writes a document to a stream in one pass. Nesting is shown by indentation alone: each method
// gets the depth of its lines and passes depth + 1 to what belongs below them. The document must
// outlive the writer, which holds a reference.
class Writer {
 public:
  Writer(const BaseDocument& d, std::ostream& out) : m_doc(d), m_out(out) {}

  void Document() {
    m_out << kHeader << '\n';
    m_out << "fps " << m_doc.GetFps() << '\n';
    m_out << "time " << time_text(m_doc.GetMinTime()) << ' ' << time_text(m_doc.GetMaxTime()) << '\n';
    m_out << "loop " << time_text(m_doc.GetLoopMinTime()) << ' '
          << time_text(m_doc.GetLoopMaxTime()) << '\n';
    m_out << "render\n";
    Entries(*m_doc.GetActiveRenderData()->GetDataInstance(), 1);
    // The camera is an object in the tree and has no id in the text, so it is named by its path.
    // Without a scene camera the line is left out.
    if (const BaseObject* camera = m_doc.GetBaseDraw(0)->GetSceneCamera(&m_doc)) {
      m_out << "scene camera";
      for (long i : PathOf(camera)) m_out << ' ' << i;
      m_out << '\n';
    }
    // The order of the materials matters: texture tags refer to them by their index in this list.
    for (const BaseMaterial* m : m_doc.GetMaterials()) Material(*m);
    for (const BaseObject* o = m_doc.GetFirstObject(); o; o = o->GetNext()) Object(*o, 0);
  }

 private:
  std::ostream& Line(int depth) { return m_out << std::string(2 * depth, ' '); }

  void Entries(const BaseContainer& data, int depth) {
    // An entry line starts with its numeric id, not with a word. Reader::IsEntry relies on this to
    // tell entries from keywords at the same indentation.
    for (const auto& [key, value] : data.Entries()) Line(depth) << key << ' ' << value_text(value) << '\n';
  }

  void Tracks(const BaseList2D& atom, int depth) {
    for (const CTrack* t : atom.GetCTracks()) {
      Line(depth) << "track";
      const DescID& id = t->GetDescriptionID();
      // Each level becomes id:type:creator, so position x with data types 23 and 19 and creator 0
      // reads "925:23:0 1000:19:0".
      for (long i = 0; i < id.GetDepth(); ++i)
        m_out << ' ' << id[i].id << ':' << id[i].dtype << ':' << id[i].creator;
      m_out << '\n';
      // GetCurve is not const, hence the cast; create is false so that writing adds no curve to
      // the document. A track without a curve gets its track line and no keys.
      const CCurve* curve = const_cast<CTrack*>(t)->GetCurve(CC_CURVE, false);
      for (long k = 0; curve && k < curve->GetKeyCount(); ++k) {
        const CKey* key = curve->GetKey(k);
        Line(depth + 1) << "key " << time_text(key->GetTime()) << ' ' << value_text(key->GetGeData())
                        << '\n';
      }
    }
  }

  void Material(const BaseMaterial& m) {
    m_out << "material " << type_word(m.GetType()) << ' ' << quoted(m.GetName().GetStd()) << '\n';
    Entries(*m.GetDataInstance(), 1);
    for (const auto& [id, channel] : m.GetChannels()) {
      Line(1) << "channel " << id << '\n';
      Entries(channel->GetData(), 2);
    }
    // Shaders follow in list order, after the channels. Reader matches them by position, so this
    // order must stay.
    for (const BaseShader* s : m.GetShaders()) {
      Line(1) << "shader " << type_word(s->GetType()) << ' ' << quoted(s->GetName().GetStd()) << '\n';
      Entries(*s->GetDataInstance(), 2);
      Tracks(*s, 2);
    }
    Tracks(m, 1);
  }

  // Writes one object and then, one level deeper, its children through the same method, so the
  // recursion is as deep as the object tree.
  void Object(const BaseObject& o, int depth) {
    Line(depth) << "object " << type_word(o.GetType()) << ' ' << quoted(o.GetName().GetStd()) << '\n';
    const int d = depth + 1;
    Line(d) << "position " << vector_text(o.GetAbsPos()) << '\n';
    Line(d) << "rotation " << vector_text(o.GetAbsRot()) << '\n';
    Line(d) << "scale " << vector_text(o.GetAbsScale()) << '\n';
    ObjectColorProperties c;
    o.GetColorProperties(&c);
    Line(d) << "color " << c.usecolor << ' ' << vector_text(c.color) << (c.xray ? " xray on" : " xray off")
            << '\n';
    if (const auto* camera = dynamic_cast<const CameraObject*>(&o)) {
      Line(d) << "focus " << number(camera->GetFocus()) << '\n';
      Line(d) << "aperture " << number(camera->GetAperture()) << '\n';
    }
    Entries(*o.GetDataInstance(), d);
    // A mesh is a PointObject too, so it writes its points here and its polygons below. The count
    // goes first because Reader sizes the array from it before it reads the rows.
    if (const auto* points = dynamic_cast<const PointObject*>(&o)) {
      Line(d) << "points " << points->GetPointCount() << '\n';
      for (long i = 0; i < points->GetPointCount(); ++i)
        Line(d + 1) << vector_text(points->GetPointR()[i]) << '\n';
    }
    if (const auto* mesh = dynamic_cast<const PolygonObject*>(&o)) {
      Line(d) << "polygons " << mesh->GetPolygonCount() << '\n';
      for (long i = 0; i < mesh->GetPolygonCount(); ++i) {
        const CPolygon& p = mesh->GetPolygonR()[i];
        Line(d + 1) << p.a << ' ' << p.b << ' ' << p.c << ' ' << p.d << '\n';
      }
    }
    for (const BaseTag* t : o.GetTags()) {
      Line(d) << "tag " << type_word(t->GetType()) << ' ' << quoted(t->GetName().GetStd()) << '\n';
      if (const auto* texture = dynamic_cast<const TextureTag*>(t)) {
        Line(d + 1) << "material " << MaterialIndex(texture->GetMaterialSerial()) << '\n';
      }
      Entries(*t->GetDataInstance(), d + 1);
      Tracks(*t, d + 1);
    }
    Tracks(o, d);
    // The children follow in sibling order, which the indices in the scene camera path count on.
    for (const BaseObject* c = o.GetDown(); c; c = c->GetNext()) Object(*c, d);
  }

  // Turns the serial number a texture tag holds into an index into the material list. Serial 0
  // gives "none"; a serial that no material of the document has gives "missing". Reader leaves the
  // tag unlinked for both words.
  std::string MaterialIndex(unsigned long serial) const {
    if (!serial) return "none";
    const auto& list = m_doc.GetMaterials();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i]->GetSerial() == serial) return std::to_string(i);
    return "missing";
  }

  // Climbs from the object to its top object and counts the earlier siblings at each step,
  // inserting at the front so that the top level comes first. A camera that is the second child of
  // the third top object gives 2 1.
  std::vector<long> PathOf(const BaseObject* o) const {
    std::vector<long> path;
    for (; o; o = o->GetUp()) {
      long i = 0;
      for (const BaseObject* p = o->GetPred(); p; p = p->GetPred()) ++i;
      path.insert(path.begin(), i);
    }
    return path;
  }

  const BaseDocument& m_doc;
  std::ostream& m_out;
};

// ---- reading ----

struct Token {
  // The text has its quotes and escapes already taken out, so the quoted flag is what tells the
  // name "5" from the number 5.
  std::string text;
  bool quoted = false;
};

// One line that is not blank. The indent is in levels, not blanks; the number is the line's place
// in the input counted from 1, with blank lines included, for error messages.
struct Line {
  int indent = 0;
  int number = 0;
  std::vector<Token> tokens;
};

struct ParseError {
  int line;
  std::string what;
};

// Splits a line at blanks, with quoted text as one token. A quote opens such text just at the
// start of a token; inside a bare token it is an ordinary character.
std::vector<Token> tokenize(const std::string& text, int line_number) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    Token t;
    if (text[i] == '"') {
      t.quoted = true;
      for (++i;; ++i) {
        if (i >= text.size()) throw ParseError{line_number, "unterminated text"};
        if (text[i] == '"') break;
        // A backslash followed by n gives a line break, and before any other character it gives
        // that character, which undoes quoted().
        if (text[i] == '\\' && i + 1 < text.size()) {
          ++i;
          t.text += text[i] == 'n' ? '\n' : text[i];
        } else {
          t.text += text[i];
        }
      }
      ++i;
    } else {
      while (i < text.size() && text[i] != ' ') t.text += text[i++];
    }
    tokens.push_back(t);
  }
  return tokens;
}

// Builds a document from the text. The constructor splits the whole input into lines, then
// Document walks them with m_at as the shared cursor. Each method takes the lines that belong to
// it and leaves m_at on the first one that does not, so the end of a block is known by its
// indentation.
class Reader {
 public:
  explicit Reader(std::istream& in) {
    std::string text;
    int n = 0;
    while (std::getline(in, text)) {
      ++n;
      // Drops the carriage return that Windows line ends leave after getline.
      if (!text.empty() && text.back() == '\r') text.pop_back();
      const auto first = text.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      // The number of leading blanks must be even: four blanks give level 2, three are an error.
      if (first % 2 != 0) throw ParseError{n, "indentation is two blanks a level"};
      m_lines.push_back({static_cast<int>(first / 2), n, tokenize(text.substr(first), n)});
    }
  }

  BaseDocument* Document() {
    if (m_lines.empty() || Join(0, 0) != kHeader) throw ParseError{1, "not a host document"};
    // Until release() at the end the document is held here, so a ParseError on the way frees it
    // with what was inserted so far.
    auto doc = std::make_unique<BaseDocument>();
    m_doc = doc.get();
    std::vector<long> camera_path;
    // The loop has no step of its own, because an entry may span many lines: each branch has to
    // move m_at past what it read, or the loop would not end.
    for (m_at = 1; m_at < m_lines.size();) {
      const Line& l = Expect(0);
      const std::string& key = l.tokens[0].text;
      if (key == "fps") {
        doc->SetFps(Long(l, 1));
        ++m_at;
      } else if (key == "time" || key == "loop") {
        const BaseTime a = Time(l, 1), b = Time(l, 2);
        if (key == "time") {
          doc->SetMinTime(a);
          doc->SetMaxTime(b);
        } else {
          doc->SetLoopMinTime(a);
          doc->SetLoopMaxTime(b);
        }
        ++m_at;
      } else if (key == "render") {
        ++m_at;
        Entries(*doc->GetActiveRenderData(), 1);
      } else if (key == "scene" && l.tokens.size() >= 2 && l.tokens[1].text == "camera") {
        // The path is just collected here, since the objects it leads to come later in the text.
        for (std::size_t i = 2; i < l.tokens.size(); ++i) camera_path.push_back(Long(l, i));
        ++m_at;
      } else if (key == "material") {
        Material(*doc);
      } else if (key == "object") {
        BaseObject* o = Object(0);
        // Inserting after the last top object keeps the order of the text, which the camera path
        // depends on.
        doc->InsertObject(o, nullptr, LastTop(*doc));
      } else {
        throw ParseError{l.number, "unknown entry " + key};
      }
    }
    // Materials are linked by index in the text.
    for (auto& [tag, index] : m_texture_links) {
      // Links are resolved after all lines are read, so a material may stand before or after the
      // objects that use it. The index is checked before it is used.
      if (index < 0 || index >= static_cast<long>(doc->GetMaterials().size()))
        throw ParseError{0, "texture tag links material " + std::to_string(index)};
      tag->SetMaterial(doc->GetMaterials()[static_cast<std::size_t>(index)]);
    }
    if (!camera_path.empty()) {
      BaseObject* o = nullptr;
      BaseObject* first = doc->GetFirstObject();
      // Each number counts siblings from the first object of its level, then the search goes down
      // to the children. Path 2 1 takes the third top object, then its second child.
      for (long i : camera_path) {
        o = first;
        for (long k = 0; o && k < i; ++k) o = o->GetNext();
        if (!o) throw ParseError{0, "scene camera path leads nowhere"};
        first = o->GetDown();
      }
      doc->GetBaseDraw(0)->SetSceneCamera(o);
    }
    return doc.release();
  }

 private:
  static BaseObject* LastTop(const BaseDocument& doc) {
    BaseObject* o = doc.GetFirstObject();
    while (o && o->GetNext()) o = o->GetNext();
    return o;
  }

  std::string Join(std::size_t at, std::size_t from) const {
    std::string s;
    for (std::size_t i = from; i < m_lines[at].tokens.size(); ++i)
      s += (i > from ? " " : "") + m_lines[at].tokens[i].text;
    return s;
  }

  // The current line, which must have that indentation.
  const Line& Expect(int indent) const {
    // The caller must know that a line is left, usually through More, as m_at is not checked here.
    const Line& l = m_lines[m_at];
    if (l.indent != indent)
      throw ParseError{l.number, "indentation " + std::to_string(2 * l.indent) + ", expected " +
                                     std::to_string(2 * indent)};
    return l;
  }
  // Deeper lines count as well, so that a line indented too far reaches Expect and raises an error
  // instead of ending the block unnoticed.
  bool More(int indent) const { return m_at < m_lines.size() && m_lines[m_at].indent >= indent; }

  static const Token& Tok(const Line& l, std::size_t i) {
    if (i >= l.tokens.size()) throw ParseError{l.number, "too few values"};
    return l.tokens[i];
  }
  // Token i as a whole T; otherwise an error "<what>: <token>".
  template <class T>
  static T Parse(const Line& l, std::size_t i, const char* what) {
    const std::string& t = Tok(l, i).text;
    T v = 0;
    // from_chars takes no leading blank or plus sign and ignores the locale. The token must be
    // used up to its end, so "12x" fails, and so does a number too large for T.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) throw ParseError{l.number, what + (": " + t)};
    return v;
  }
  static long Long(const Line& l, std::size_t i) { return Parse<long>(l, i, "not an integer"); }
  static double Real(const Line& l, std::size_t i) { return Parse<double>(l, i, "not a number"); }
  static Vector Vec(const Line& l, std::size_t i) { return Vector{Real(l, i), Real(l, i + 1), Real(l, i + 2)}; }
  static BaseTime Time(const Line& l, std::size_t i) {
    const std::string& t = Tok(l, i).text;
    const auto slash = t.find('/');
    if (slash == std::string::npos) throw ParseError{l.number, "not a time: " + t};
    // The two halves become the tokens of a made-up line with the same line number, so that Real
    // parses them and its errors still name the right line.
    Line parts{0, l.number, {{t.substr(0, slash)}, {t.substr(slash + 1)}}};
    return BaseTime(Real(parts, 0), Real(parts, 1));
  }
  static long Type(const Line& l, std::size_t i) {
    const std::string& t = Tok(l, i).text;
    for (const auto& w : kTypeWords)
      if (t == w.word) return w.type;
    return Long(l, i);
  }
  // Insists on quotes, so a missing name is not filled by the next bare word. String and filename
  // values pass through here too.
  static String Name(const Line& l, std::size_t i) {
    const Token& t = Tok(l, i);
    if (!t.quoted) throw ParseError{l.number, "a name is quoted"};
    return String(t.text);
  }
  // Token i holds the kind and the value starts at i + 1; a vector takes the three tokens from
  // there.
  static GeData Value(const Line& l, std::size_t i) {
    const std::string& kind = Tok(l, i).text;
    if (kind == "long") return GeData(Long(l, i + 1));
    if (kind == "real") return GeData(Real(l, i + 1));
    if (kind == "string") return GeData(Name(l, i + 1));
    if (kind == "filename") return GeData(Filename(Name(l, i + 1)));
    if (kind == "vector") return GeData(Vec(l, i + 1));
    if (kind == "pointer") return GeData(static_cast<void*>(nullptr));
    if (kind == "none") return GeData();
    throw ParseError{l.number, "unknown value kind " + kind};
  }
  // An entry starts with a bare number, which may be negative. There is always a first token, as
  // blank lines are dropped, but it can be an empty quoted text, hence the check before t[0].
  static bool IsEntry(const Line& l) {
    const std::string& t = l.tokens[0].text;
    return !l.tokens[0].quoted && !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-');
  }

  // Container entries at that indentation.
  void Entries(BaseContainer& bc, int indent) {
    // Stops without using up the line when a keyword or a shallower line comes, so the caller goes
    // on from there.
    while (More(indent) && IsEntry(Expect(indent))) {
      const Line& l = m_lines[m_at++];
      bc.SetData(Long(l, 0), Value(l, 1));
    }
  }
  void Entries(BaseList2D& atom, int indent) { Entries(*atom.GetDataInstance(), indent); }
  BaseContainer Container(int indent) {
    BaseContainer bc;
    Entries(bc, indent);
    return bc;
  }

  // Expects m_at on the track line itself and moves past it and its keys; a caller that has
  // already stepped over that line must step back first.
  void Track(BaseList2D& atom, int indent) {
    const Line& l = m_lines[m_at++];
    DescID id;
    for (std::size_t i = 1; i < l.tokens.size(); ++i) {
      Line parts{0, l.number, {}};
      std::stringstream ss(l.tokens[i].text);
      std::string part;
      while (std::getline(ss, part, ':')) parts.tokens.push_back({part});
      // "925:23:0" splits into three parts; fewer or more are an error.
      if (parts.tokens.size() != 3) throw ParseError{l.number, "a level is id:type:creator"};
      id.PushId(DescLevel(Long(parts, 0), Long(parts, 1), Long(parts, 2)));
    }
    CTrack* track = CTrack::Alloc(&atom, id);
    if (!track) throw ParseError{l.number, "out of memory"};
    // The atom takes the track before its keys are read, so the track is freed with the atom if a
    // key line is wrong.
    atom.InsertTrackSorted(track);
    CCurve* curve = track->GetCurve();
    while (More(indent + 1)) {
      const Line& k = Expect(indent + 1);
      if (Tok(k, 0).text != "key") throw ParseError{k.number, "a track holds keys"};
      CKey* key = CKey::Alloc();
      if (!key) throw ParseError{k.number, "out of memory"};
      // The key is in no curve yet, so SetTime merely stores the time; InsertKey then finds its
      // place. Keys of equal time keep the order of the text.
      key->SetTime(curve, Time(k, 1));
      key->SetGeData(curve, Value(k, 2));
      curve->InsertKey(key);
      ++m_at;
    }
  }

  void Material(BaseDocument& doc) {
    const Line& l = m_lines[m_at++];
    BaseMaterial* m = BaseMaterial::Alloc(Type(l, 1));
    if (!m) throw ParseError{l.number, "unknown material type"};
    // The material goes after the last one because texture links count materials in the order of
    // the text. It is in the document before its details are read, so an error below does not lose
    // it.
    doc.InsertMaterial(m, doc.GetMaterials().empty() ? nullptr : doc.GetMaterials().back());
    m->SetName(Name(l, 2));
    Entries(*m, 1);
    while (More(1)) {
      const Line& c = Expect(1);
      const std::string& key = Tok(c, 0).text;
      ++m_at;
      if (key == "channel") {
        BaseChannel* channel = m->GetChannel(Long(c, 1));
        if (!channel) throw ParseError{c.number, "no such channel"};
        const BaseContainer data = Container(2);
        channel->SetData(data);
      } else if (key == "shader") {
        // The channel may have made the file shader already: the text's shaders come in order.
        const std::size_t index = m_shader_index++;
        // With one shader already made by a channel, the first shader line (index 0) fills that
        // one and the second (index 1) adds a new one.
        BaseShader* s = index < m->GetShaders().size() ? m->GetShaders()[index] : m->AddShader(Type(c, 1));
        s->SetName(Name(c, 2));
        s->SetData(Container(2), false);
        while (More(2)) {
          if (Tok(Expect(2), 0).text != "track") throw ParseError{m_lines[m_at].number, "unknown shader entry"};
          Track(*s, 2);
        }
      } else if (key == "track") {
        // Track reads its own first line, so the step taken above is undone.
        --m_at;
        Track(*m, 1);
      } else {
        throw ParseError{c.number, "unknown material entry " + key};
      }
    }
    // The index counts the shaders of one material, so the next material starts at 0 again.
    m_shader_index = 0;
  }

  BaseObject* Object(int indent) {
    const Line& l = m_lines[m_at++];
    // Holds the unfinished object so that a ParseError frees it with the children and tags it has
    // by then. The lambda is needed because Free takes a reference to the pointer.
    std::unique_ptr<BaseObject, void (*)(BaseObject*)> o(BaseObject::Alloc(Type(l, 1)),
                                                          [](BaseObject* p) { BaseObject::Free(p); });
    if (!o) throw ParseError{l.number, "out of memory"};
    o->SetName(Name(l, 2));
    const int d = indent + 1;
    BaseObject* last_child = nullptr;
    while (More(d)) {
      const Line& p = Expect(d);
      if (IsEntry(p)) {
        Entries(*o, d);
        continue;
      }
      const std::string& key = Tok(p, 0).text;
      if (key == "object") {
        BaseObject* child = Object(d);
        // The first child goes under the parent and each later one after its predecessor, which
        // keeps the order of the text.
        m_doc->InsertObject(child, last_child ? nullptr : o.get(), last_child);
        last_child = child;
        continue;
      }
      if (key == "track") {
        Track(*o, d);
        continue;
      }
      // The branches above leave the cursor to Entries, Object and Track, which start at the
      // current line; those below have their line in p, so the cursor moves on here.
      ++m_at;
      if (key == "position") {
        o->SetAbsPos(Vec(p, 1));
      } else if (key == "rotation") {
        o->SetAbsRot(Vec(p, 1));
      } else if (key == "scale") {
        o->SetAbsScale(Vec(p, 1));
      } else if (key == "color") {
        ObjectColorProperties c;
        c.usecolor = Long(p, 1);
        c.color = Vec(p, 2);
        // The tokens are color, usecolor, x, y, z, the word xray and its state, so the state is
        // token 6.
        c.xray = Tok(p, 6).text == "on";
        o->SetColorProperties(&c);
      } else if (key == "focus" || key == "aperture") {
        auto* camera = dynamic_cast<CameraObject*>(o.get());
        if (!camera) throw ParseError{p.number, key + " of an object that is no camera"};
        if (key == "focus")
          camera->SetFocus(Real(p, 1));
        else
          camera->SetAperture(Real(p, 1));
      } else if (key == "points" || key == "polygons") {
        const long n = Long(p, 1);
        // Checked before resizing: a negative count would become a huge size, and the upper bound
        // limits what a wrong number can allocate.
        if (n < 0 || n > 100000000) throw ParseError{p.number, "bad count"};
        auto* points = dynamic_cast<PointObject*>(o.get());
        auto* mesh = dynamic_cast<PolygonObject*>(o.get());
        if (!points || (key == "polygons" && !mesh)) throw ParseError{p.number, key + " of an object without them"};
        if (key == "points") points->ResizePoints(n); else mesh->ResizePolygons(n);
        for (long i = 0; i < n; ++i) {
          // Too few rows are caught here. A row too many is left over at level d + 1, where
          // Expect(d) in the outer loop rejects it.
          if (!More(d + 1)) throw ParseError{p.number, "too few " + key};
          const Line& v = Expect(d + 1);
          ++m_at;
          if (key == "points") {
            points->GetPointW()[i] = Vec(v, 0);
          } else {
            mesh->GetPolygonW()[i] = CPolygon(Long(v, 0), Long(v, 1), Long(v, 2), Long(v, 3));
          }
        }
      } else if (key == "tag") {
        BaseTag* tag = BaseTag::Alloc(Type(p, 1));
        if (!tag) throw ParseError{p.number, "out of memory"};
        // The object owns the tag from here on, so an error in the tag's lines frees both. Adding
        // it after the last tag keeps the order.
        o->InsertTag(tag, o->GetTags().empty() ? nullptr : o->GetTags().back());
        tag->SetName(Name(p, 2));
        while (More(d + 1)) {
          const Line& t = Expect(d + 1);
          if (IsEntry(t)) {
            Entries(*tag, d + 1);
          } else if (Tok(t, 0).text == "material") {
            ++m_at;
            auto* texture = dynamic_cast<TextureTag*>(tag);
            if (!texture) throw ParseError{t.number, "a material of a tag that is no texture tag"};
            const std::string& which = Tok(t, 1).text;
            // Just the index is noted, as the material may not be read yet; Document makes the
            // links at the end.
            if (which != "none" && which != "missing") m_texture_links.emplace_back(texture, Long(t, 1));
          } else if (Tok(t, 0).text == "track") {
            Track(*tag, d + 1);
          } else {
            throw ParseError{t.number, "unknown tag entry"};
          }
        }
      } else {
        throw ParseError{p.number, "unknown object entry " + key};
      }
    }
    return o.release();
  }

  std::vector<Line> m_lines;
  BaseDocument* m_doc = nullptr;
  std::size_t m_at = 0;
  std::size_t m_shader_index = 0;
  // Texture tags with their material index. The pointers stay valid until Document uses them,
  // since the tags belong to objects that are in the document by then.
  std::vector<std::pair<TextureTag*, long>> m_texture_links;
};

}  // namespace

void WriteDocument(const BaseDocument& document, std::ostream& out) { Writer(document, out).Document(); }

bool SaveDocument(const BaseDocument& document, const std::string& file, std::string* error) {
  std::ostringstream text;
  WriteDocument(document, text);
  // The whole text is built in memory before a file is opened.
  const std::string bytes = text.str();
  // Written beside the file and renamed over it: a failed save leaves no partial document and the
  // earlier one whole.
  const std::string draft = file + ".saving";
  FILE* out = std::fopen(draft.c_str(), "wb");
  bool ok = out != nullptr;
  // errno is copied straight after each failing call, because the later fclose and remove may
  // change it before the message is made.
  int code = ok ? 0 : errno;
  if (ok && (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
             std::fflush(out) != 0)) {
    ok = false;
    code = errno;
  }
  // The file is closed in either case, but a close error counts just when nothing failed before,
  // so the first cause is the one reported.
  if (out && std::fclose(out) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && std::rename(draft.c_str(), file.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    // Without an open draft there is nothing of this save to remove.
    if (out) std::remove(draft.c_str());
    if (error) *error = "cannot write " + file + ": " + std::strerror(code);
  }
  return ok;
}

// Returns a document the caller owns, or null with the line and cause in error, which may be null.
// Other exceptions than ParseError pass through to the caller.
BaseDocument* ReadDocument(std::istream& in, std::string* error) {
  try {
    return Reader(in).Document();
  } catch (const ParseError& e) {
    if (error) *error = "line " + std::to_string(e.line) + ": " + e.what;
    return nullptr;
  }
}

BaseDocument* LoadDocument(const std::string& file, std::string* error) {
  std::ifstream in(file);
  if (!in) {
    if (error) *error = "cannot open " + file;
    return nullptr;
  }
  return ReadDocument(in, error);
}

}  // namespace host
