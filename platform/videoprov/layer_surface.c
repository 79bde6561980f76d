/* A video layer's own surface, as the chip's video decoder writes it: the decoder's YUV at
 * the picture's size, which the layer scales and converts only when the screen is composed.
 * The provider is given the surface (IDirectFBDisplayLayer::GetSurface); the layer behind
 * it is found among the video layers by the surface their shown region holds, and set up
 * through DirectFB's core, as IDirectFBDisplayLayer::SetConfiguration would. */

#include <string.h>

#include <directfb.h>

#include <core/core.h>
#include <core/layer_context.h>
#include <core/layer_control.h>
#include <core/layer_region.h>
#include <core/layers.h>
#include <core/layers_internal.h>
#include <core/surface.h>
#include <display/idirectfbsurface.h>
#include <fusion/fusion.h>

#include "videoprov/layer_surface.h"

/* The shown context of the video layer whose region shows all of `s`, referenced; or NULL. */
static CoreLayerContext *
shown_context_of( IDirectFBSurface *s )
{
     IDirectFBSurface_data *data = s ? s->priv : NULL;
     int                    i;

     /* A sub-surface shows part of it only: drawn to its size as any surface. */
     if (!data || !data->surface || !(data->surface->type & CSTF_LAYER) || data->limit_set)
          return NULL;

     for (i = 0; i < dfb_layer_num(); i++) {
          CoreLayer                 *layer = dfb_layer_at( i );
          DFBDisplayLayerDescription desc;
          CoreLayerContext          *context = NULL;
          CoreLayerRegion           *region  = NULL;
          CoreSurface               *surface = NULL;
          int                        found   = 0;

          if (!layer)
               continue;
          dfb_layer_get_description( layer, &desc );
          if (!(desc.type & DLTF_VIDEO))
               continue;
          if (dfb_layer_get_active_context( layer, &context ) != DFB_OK)
               continue;
          if (dfb_layer_context_get_primary_region( context, false, &region ) == DFB_OK) {
               if (dfb_layer_region_get_surface( region, &surface ) == DFB_OK) {
                    found = surface == data->surface;
                    dfb_surface_unref( surface );
               }
               dfb_layer_region_unref( region );
          }
          if (found)
               return context;
          dfb_layer_context_unref( context );
     }
     return NULL;
}

static int
same_rectangle( const DFBRectangle *a, const DFBRectangle *b )
{
     return a->x == b->x && a->y == b->y && a->w == b->w && a->h == b->h;
}

int
stb_video_layer_fit( IDirectFBSurface *s, int width, int height, DFBSurfacePixelFormat format )
{
     IDirectFBSurface_data *data;
     CoreLayerContext      *context = shown_context_of( s );
     CoreLayerRegionConfig  before, after;
     DFBDisplayLayerConfig  config;
     DFBRectangle           source;
     int                    fitted = 0;

     if (!context)
          return 0;
     data = s->priv;

     /* Held throughout (DirectFB's locks are recursive): a rectangle the application sets
      * meanwhile comes after this and is not undone by it. */
     if (dfb_layer_context_lock( context ) != DR_OK) {
          dfb_layer_context_unref( context );
          return 0;
     }
     before = context->primary.config;
     if (before.width == width && before.height == height && before.format == format) {
          dfb_layer_context_unlock( context );
          dfb_layer_context_unref( context );
          return 1;
     }

     memset( &config, 0, sizeof(config) );
     config.flags       = DLCONF_WIDTH | DLCONF_HEIGHT | DLCONF_PIXELFORMAT;
     config.width       = width;
     config.height      = height;
     config.pixelformat = format;
     if (dfb_layer_context_set_configuration( context, &config ) == DFB_OK) {
          after = context->primary.config;

          /* The picture's rectangle stays where it was on the surface, in proportion; the
           * screen's rectangle stays as it was. */
          source = before.source;
          if (before.width > 0 && before.height > 0) {
               source.x = (int) ((long long) source.x * width / before.width);
               source.w = (int) ((long long) source.w * width / before.width);
               source.y = (int) ((long long) source.y * height / before.height);
               source.h = (int) ((long long) source.h * height / before.height);
          }
          if (source.w < 1 || source.h < 1 || source.x < 0 || source.y < 0 || source.x + source.w > width ||
              source.y + source.h > height)
               source = (DFBRectangle) { 0, 0, width, height };
          if (!same_rectangle( &after.source, &source ))
               dfb_layer_context_set_sourcerectangle( context, &source );
          if (!same_rectangle( &after.dest, &before.dest ))
               dfb_layer_context_set_screenrectangle( context, &before.dest );
          fitted = 1;
     }
     dfb_layer_context_unlock( context );
     dfb_layer_context_unref( context );

     /* The surface's interfaces learn of the new size from DirectFB's dispatcher: once this
      * returns, the application's GetSize gives it too. */
     if (fitted && data->core)
          fusion_sync( dfb_core_world( data->core ) );
     return fitted;
}

int
stb_surface_geometry( IDirectFBSurface *s, int *width, int *height, DFBSurfacePixelFormat *format )
{
     IDirectFBSurface_data *data = s ? s->priv : NULL;

     if (!data || !data->surface || dfb_surface_lock( data->surface ) != DR_OK)
          return 0;
     *width  = data->surface->config.size.w;
     *height = data->surface->config.size.h;
     *format = data->surface->config.format;
     dfb_surface_unlock( data->surface );
     return 1;
}

int
stb_surface_hold( IDirectFBSurface *s )
{
     IDirectFBSurface_data *data = s ? s->priv : NULL;

     return data && data->surface && dfb_surface_lock( data->surface ) == DR_OK;
}

void
stb_surface_release( IDirectFBSurface *s )
{
     IDirectFBSurface_data *data = s ? s->priv : NULL;

     if (data && data->surface)
          dfb_surface_unlock( data->surface );
}
