#pragma once
// Include Irrlicht through this header, never <irrlicht.h> or a scene/GUI
// header directly. Irrlicht 1.8's irrXML.h names its constructors with a
// template-id (`xmlChar<T>()`), which C++20 rejects. We never use the engine's
// XML reader, so its header is replaced by the declarations the other engine
// headers need (the reader is only named through pointers there).

#ifndef __IRR_XML_H_INCLUDED__
#define __IRR_XML_H_INCLUDED__
#include <stdio.h>

#include <IrrCompileConfig.h>

namespace irr::io {
enum ETEXT_FORMAT { ETF_ASCII, ETF_UTF8, ETF_UTF16_BE, ETF_UTF16_LE, ETF_UTF32_BE, ETF_UTF32_LE };
enum EXML_NODE { EXN_NONE, EXN_ELEMENT, EXN_ELEMENT_END, EXN_TEXT, EXN_COMMENT, EXN_CDATA, EXN_UNKNOWN };
class IFileReadCallBack;
class IXMLBase {};
template <class char_type, class super_class>
class IIrrXMLReader;
}  // namespace irr::io
#endif

#include <irrlicht.h>
