// A local stand-in for the map control that the map page calls: VELatLong(lat, lon) and
// VEMap(id) with LoadMap(centre, zoom, style, fixed). It draws no tiles (there is no outside map
// service); it marks the position and writes its coordinates into the element.
function VELatLong(latitude, longitude) {
    this.Latitude = latitude;
    this.Longitude = longitude;
}

function VEMap(id) {
    this.id = id;
    this.center = null;
}

VEMap.prototype.LoadMap = function (center, zoom, style, fixed) {
    this.center = center;
    this.zoom = zoom;
    this.style = style;
    this.fixed = fixed;
    var element = document.getElementById(this.id);
    if (!element) {
        return;
    }
    var ns = 'http://www.w3.org/2000/svg';
    var svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '-180 -90 360 180');
    svg.setAttribute('preserveAspectRatio', 'xMidYMid meet');
    svg.setAttribute('style', 'width: 100%; height: 90%; background: #dfe9f3;');
    var grid = [];
    for (var x = -150; x <= 150; x += 30) {
        grid.push('M' + x + ' -90 V 90');
    }
    for (var y = -60; y <= 60; y += 30) {
        grid.push('M -180 ' + y + ' H 180');
    }
    var lines = document.createElementNS(ns, 'path');
    lines.setAttribute('d', grid.join(' '));
    lines.setAttribute('stroke', '#b0c4d8');
    lines.setAttribute('stroke-width', '0.5');
    svg.appendChild(lines);
    var marker = document.createElementNS(ns, 'circle');
    marker.setAttribute('id', 'qmMapMarker');
    marker.setAttribute('cx', String(center.Longitude));
    marker.setAttribute('cy', String(-center.Latitude));
    marker.setAttribute('r', '3');
    marker.setAttribute('fill', '#d03030');
    svg.appendChild(marker);
    var caption = document.createElement('div');
    caption.id = 'qmMapPosition';
    caption.textContent = center.Latitude + ', ' + center.Longitude;
    element.innerHTML = '';
    element.appendChild(svg);
    element.appendChild(caption);
};
