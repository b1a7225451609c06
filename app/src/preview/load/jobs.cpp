/*
 * Runs the preview's load and save jobs as coroutines on the core runtime. A load reads the
 * object's properties, picks a branch by name and size, and starts out with PreviewUnsupported as
 * its content, so a branch that gives up just breaks and leaves that answer, while a storage error
 * ends the job. Decoding, text checks and Office extraction go to the blocking pool together with
 * the fetched bytes. A save turns the request into one write condition and maps a refusal to an
 * error or a conflict.
 */
#include "preview/load/jobs.h"

#include <algorithm>
#include <array>
#include <span>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>

#include "browser/model.h"
#include "jobs/image_limit.h"
#include "preview/office/text.h"
#include "preview_model/kind.h"
#include "format/format.h"
#include "objects/write.h"
#include "text/text.h"

namespace orvo::jobs {
namespace {

using preview_model::PreviewKind;
using Async = boost::asio::awaitable<Result<LoadedPreview>>;

struct Direct {
  std::string_view ext;
  ImageFormat format;
  std::string_view label;
};
constexpr std::array<Direct, 8> kDirect{{
    {"png", ImageFormat::PNG, "PNG"},
    {"jpg", ImageFormat::JPEG, "JPEG"},
    {"jpeg", ImageFormat::JPEG, "JPEG"},
    {"webp", ImageFormat::WebP, "WebP"},
    {"gif", ImageFormat::GIF, "GIF"},
    {"bmp", ImageFormat::BMP, "BMP"},
    {"tif", ImageFormat::TIFF, "TIFF"},
    {"tiff", ImageFormat::TIFF, "TIFF"},
}};

// Wraps the bytes without copying them, so the vector's storage must stay alive and unchanged for
// as long as the result is read.
QByteArray view_of(const std::vector<std::uint8_t>& bytes) {
  return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The format is told by the content, never by the name.
QImage decode(const QByteArray& data, QSize* header) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // Asked before read() and taken from the image's header. It is invalid when the format does not
  // give a size up front, which is why the caller tests isValid().
  if (header) *header = reader.size();
  return reader.read();
}

// There are three ways through: svg keeps its bytes undecoded, an extension in kDirect keeps its
// own bytes beside the decoded picture, and the rest is decoded and written out again as PNG. An
// extension missing from the table therefore ends up with PNG bytes and the label PNG, if Qt can
// decode it.
PreviewContent image_content(const std::string& ext, std::vector<std::uint8_t> bytes) {
  // Must come before the decoding below, where an image beyond the limit is expected to come back
  // as a null picture.
  set_image_allocation_limit();
  if (ext == "svg") {
    PreviewImage img;
    img.bytes = std::move(bytes);
    img.label = "SVG";
    img.format = ImageFormat::SVG;
    return img;
  }
  const QByteArray data = view_of(bytes);
  // The comparison is exact and the table is lower-case, so an upper-case extension would fall
  // through to the PNG conversion.
  const auto direct = std::find_if(kDirect.begin(), kDirect.end(), [&](const Direct& d) { return d.ext == ext; });
  if (direct != kDirect.end()) {
    QSize header;
    QImage picture = decode(data, &header);
    // Beyond the allocation limit or undecodable: the panel has nothing
    // it could draw, and must not try on the UI thread.
    if (picture.isNull()) return PreviewUnsupported{};
    PreviewImage img;
    img.label = std::string(direct->label);
    img.format = direct->format;
    if (header.isValid()) {
      img.width = static_cast<std::uint32_t>(header.width());
      img.height = static_cast<std::uint32_t>(header.height());
    }
    img.picture = std::move(picture);
    // Moved only after decoding, because data points into this vector.
    img.bytes = std::move(bytes);
    return img;
  }
  QImage picture = decode(data, nullptr);
  if (picture.isNull()) return PreviewUnsupported{};
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  if (!picture.save(&out, "PNG")) return PreviewUnsupported{};
  PreviewImage img;
  img.bytes.assign(png.begin(), png.end());
  img.label = "PNG";
  img.format = ImageFormat::PNG;
  img.width = static_cast<std::uint32_t>(picture.width());
  img.height = static_cast<std::uint32_t>(picture.height());
  img.picture = std::move(picture);
  return img;
}

struct TextCheck {
  bool ok = false;
  std::string text;
  std::vector<preview::ImageRef> refs;
};

TextCheck check_text(std::vector<std::uint8_t> bytes, bool markdown, const std::string& path) {
  TextCheck out;
  out.text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  bytes = {};
  // A zero byte is valid UTF-8, so it needs its own test; either failure leaves ok false and the
  // load answers PreviewUnsupported.
  if (!text::valid_utf8(out.text) || out.text.find('\0') != std::string::npos) return out;
  out.ok = true;
  if (markdown) out.refs = preview::markdown_blocks(out.text, browser::model::parent_prefix(path));
  return out;
}

// Runs f on the blocking pool and turns a missing result into kJobCancelled, so callers check one
// Result. f outlives the caller's statement and should own what it captures.
template <class F>
boost::asio::awaitable<Result<std::invoke_result_t<F&>>> blocking(F f) {
  auto done_op = runtime::run_blocking(std::move(f));
  auto done = co_await std::move(done_op);
  if (!done) co_return fail(runtime::kJobCancelled);
  co_return std::move(*done);
}

Async load(objects::Namespace ns, Entry entry) {
  auto meta_op = objects::properties(ns, entry.path);
  auto meta = co_await std::move(meta_op);
  if (!meta) co_return std::unexpected(meta.error());
  LoadedPreview out{*meta, PreviewUnsupported{}};
  const std::uint64_t size = meta->size;
  const std::string ext = preview_model::extension_of(entry.name);
  switch (preview_model::kind_for(entry.name, size)) {
    case PreviewKind::Image: {
      // Tested on the size from the properties, so an image over the limit is never downloaded.
      if (size > preview_model::kImageLimit) break;
      auto bytes_op = objects::read_all(ns, entry.path);
      auto bytes = co_await std::move(bytes_op);
      if (!bytes) co_return std::unexpected(bytes.error());
      auto content_op = blocking([ext, bytes = std::move(*bytes)]() mutable { return image_content(ext, std::move(bytes)); });
      auto content = co_await std::move(content_op);
      if (!content) co_return std::unexpected(content.error());
      out.content = std::move(*content);
      break;
    }
    case PreviewKind::Web: {
      auto address_op = objects::presign(ns, entry.path, kPresignValidity);
      auto address = co_await std::move(address_op);
      if (!address) co_return std::unexpected(address.error());
      out.content = PreviewWeb{std::move(*address)};
      break;
    }
    case PreviewKind::Markdown:
    case PreviewKind::Code:
    case PreviewKind::Text: {
      if (size > preview_model::kTextLimit) break;
      // Three kinds share this branch, so the kind is asked again to decide on the markdown steps.
      const bool markdown = preview_model::kind_for(entry.name, size) == PreviewKind::Markdown;
      // An empty object still asks for one byte, so the length passed is never 0: size 0 gives 1,
      // size 500 gives 500.
      auto bytes_op = objects::read_first(ns, entry.path, std::max<std::uint64_t>(size, 1));
      auto bytes = co_await std::move(bytes_op);
      if (!bytes) co_return std::unexpected(bytes.error());
      auto checked_op = blocking([bytes = std::move(*bytes), markdown, path = entry.path]() mutable {
        return check_text(std::move(bytes), markdown, path);
      });
      auto checked = co_await std::move(checked_op);
      if (!checked) co_return std::unexpected(checked.error());
      if (!checked->ok) break;
      if (!markdown) {
        out.content = PreviewText{std::move(checked->text)};
        break;
      }
      PreviewMarkdown md{std::move(checked->text), {}};
      // Of 40 references the first 32 are presigned. Repeats count towards the limit, as nothing
      // here removes them.
      const std::size_t n = std::min(checked->refs.size(), kMarkdownLinks);
      for (std::size_t i = 0; i < n; ++i) {
        auto address_op = objects::presign(ns, checked->refs[i].key, kPresignValidity);
        auto address = co_await std::move(address_op);
        // A reference that cannot be presigned is skipped and the page still loads, whereas in the
        // web branch the same failure ends the job.
        if (address) md.links.emplace_back(std::move(checked->refs[i].reference), std::move(*address));
      }
      out.content = std::move(md);
      break;
    }
    case PreviewKind::Office: {
      if (size > preview_model::kOfficeLimit) break;
      auto bytes_op = objects::read_all(ns, entry.path);
      auto bytes = co_await std::move(bytes_op);
      if (!bytes) co_return std::unexpected(bytes.error());
      auto body_op = blocking(
          [ext, bytes = std::move(*bytes)] { return preview::office::office_body(ext, bytes); });
      auto body = co_await std::move(body_op);
      if (!body) co_return std::unexpected(body.error());
      // An empty body is no error; it leaves PreviewUnsupported in place.
      if (*body) out.content = PreviewOffice{std::move(**body)};
      break;
    }
    case PreviewKind::None:
      break;
  }
  co_return out;
}

boost::asio::awaitable<Result<SaveOutcome>> save(objects::Namespace ns, SaveRequest req) {
  // create_new is tested first, so with both flags set the name must still be free. expected_etag
  // counts only when neither flag is set.
  objects::WriteCondition condition = req.create_new    ? objects::WriteCondition(objects::CreateOnly{})
                                      : req.skip_check ? objects::WriteCondition(objects::Overwrite{})
                                                       : objects::IfMatch{std::move(req.expected_etag)};
  // Nothing goes to the trash and the key is taken as spelt.
  objects::WriteOptions options{
      .content_type = std::move(req.content_type), .refusal_as_answer = true, .read_back = true};
  auto op = objects::write(ns, std::move(req.path), std::move(req.content), std::move(condition), std::move(options));
  auto saved = co_await std::move(op);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // refusal_as_answer makes a failed condition arrive here as a value. If the object was not
  // changed, the name was taken and the job fails; if it was, the caller gets a SaveConflict to
  // act on.
  if (saved->refused) {
    if (!saved->refused->changed) co_return fail(kNameTaken, ErrorKind::AlreadyExists);
    co_return SaveOutcome(SaveConflict{});
  }
  co_return SaveOutcome(SavedPreview{std::move(*saved->properties)});
}

}  // namespace

// Both arguments are moved into the lambda and on into the coroutine's own parameters, so the
// running job holds no reference to the caller's variables.
runtime::JobReply<LoadedPreview> load_preview(objects::Namespace ns, Entry entry) {
  return runtime::run_on_core(
      [ns = std::move(ns), entry = std::move(entry)]() mutable { return load(std::move(ns), std::move(entry)); });
}

runtime::JobReply<SaveOutcome> save_preview(objects::Namespace ns, SaveRequest request) {
  return runtime::run_on_core([ns = std::move(ns), request = std::move(request)]() mutable {
    return save(std::move(ns), std::move(request));
  });
}

}  // namespace orvo::jobs
