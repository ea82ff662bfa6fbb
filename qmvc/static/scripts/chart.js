// A local stand-in for the chart component of the agents' report page:
//   var chart = new FusionCharts(movie, id, width, height);
//   chart.setDataURL(address); chart.render(elementId);
// It fetches the chart XML (<graph> with <categories>/<category name> and <dataset seriesname>
// with <set value>) and draws the series as grouped columns in SVG, with a legend. The movie is
// not used.
function FusionCharts(movie, id, width, height) {
    this.movie = movie;
    this.id = id;
    this.width = parseInt(width, 10) || 550;
    this.height = parseInt(height, 10) || 300;
    this.dataUrl = null;
}

// The page hands the address over URL-encoded (only "://" is left as it is).
FusionCharts.prototype.setDataURL = function (address) {
    try {
        this.dataUrl = decodeURIComponent(address);
    } catch (e) {
        this.dataUrl = address;
    }
};

FusionCharts.prototype.render = function (elementId) {
    var chart = this;
    var element = document.getElementById(elementId);
    if (!element || !this.dataUrl) {
        return;
    }
    fetch(this.dataUrl, {credentials: 'same-origin', cache: 'no-store'})
        .then(function (response) { return response.text(); })
        .then(function (text) {
            chart.draw(element, text);
            // A narrower window (the console's pane beside its group chat) gets the whole week
            // drawn narrower, again whenever its width changes.
            var drawnWidth = element.clientWidth;
            window.addEventListener('resize', function () {
                if (element.clientWidth !== drawnWidth) {
                    drawnWidth = element.clientWidth;
                    chart.draw(element, text);
                }
            });
        })
        .catch(function () { element.textContent = 'No data'; });
};

// Labels are drawn at this size whatever the chart's width: smaller ones are hard to read.
FusionCharts.labelSize = 11;

FusionCharts.prototype.parse = function (text) {
    var doc = new DOMParser().parseFromString(text, 'text/xml');
    var graph = doc.getElementsByTagName('graph')[0];
    if (!graph || doc.getElementsByTagName('parsererror').length > 0) {
        return null;
    }
    var categories = [];
    var names = graph.getElementsByTagName('category');
    for (var i = 0; i < names.length; ++i) {
        categories.push(names[i].getAttribute('name') || '');
    }
    var series = [];
    var sets = graph.getElementsByTagName('dataset');
    for (var s = 0; s < sets.length; ++s) {
        var dataset = sets[s];
        var values = [];
        var items = dataset.getElementsByTagName('set');
        for (var v = 0; v < items.length; ++v) {
            values.push(parseFloat(items[v].getAttribute('value')) || 0);
        }
        series.push({
            name: dataset.getAttribute('seriesname') || dataset.getAttribute('seriesName') || '',
            color: '#' + (dataset.getAttribute('color') || '888888'),
            values: values
        });
    }
    return {categories: categories, series: series};
};

FusionCharts.prototype.draw = function (element, text) {
    var data = this.parse(text);
    element.innerHTML = '';
    if (!data || data.categories.length === 0 || data.series.length === 0) {
        element.textContent = 'No data';
        return;
    }
    var ns = 'http://www.w3.org/2000/svg';
    // As wide as asked for, or as the element where that is less: every day stays in view.
    var room = element.clientWidth || this.width;
    var width = Math.max(Math.min(this.width, room), 200), height = this.height;
    var size = FusionCharts.labelSize;
    var left = 40, right = 10, top = 30, bottom = 56;
    var plotWidth = width - left - right, plotHeight = height - top - bottom;
    var max = 1;
    data.series.forEach(function (s) {
        s.values.forEach(function (v) { if (v > max) { max = v; } });
    });
    var svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('id', this.id);
    svg.setAttribute('width', String(width));
    svg.setAttribute('height', String(height));
    function add(name, attributes, content) {
        var node = document.createElementNS(ns, name);
        for (var key in attributes) {
            node.setAttribute(key, String(attributes[key]));
        }
        if (content !== undefined) {
            node.textContent = content;
        }
        svg.appendChild(node);
        return node;
    }
    add('rect', {x: left, y: top, width: plotWidth, height: plotHeight, fill: '#eeeeee'});
    add('text', {x: left - 6, y: top + 4, 'text-anchor': 'end', 'font-size': size}, String(max));
    add('text', {x: left - 6, y: top + plotHeight, 'text-anchor': 'end', 'font-size': size}, '0');
    var group = plotWidth / data.categories.length;
    var barWidth = group * 0.7 / data.series.length;
    data.categories.forEach(function (name, c) {
        data.series.forEach(function (s, k) {
            var value = s.values[c] || 0;
            var barHeight = plotHeight * value / max;
            add('rect', {
                'class': 'qmBar', 'data-series': s.name, 'data-category': name, 'data-value': value,
                x: left + c * group + group * 0.15 + k * barWidth, y: top + plotHeight - barHeight,
                width: barWidth, height: barHeight, fill: s.color
            });
        });
        // A day's label is turned aslant where the columns are narrower than it.
        var x = left + c * group + group / 2, y = top + plotHeight + 16;
        var label = add('text', {
            'class': 'qmAxisLabel', x: x, y: y, 'text-anchor': group < 62 ? 'end' : 'middle',
            'font-size': size, 'font-family': 'Verdana'
        }, name);
        if (group < 62) {
            label.setAttribute('transform', 'rotate(-30 ' + x + ' ' + y + ')');
            label.setAttribute('x', String(x + 4));
        }
    });
    data.series.forEach(function (s, k) {
        add('rect', {x: left + k * 120, y: height - 14, width: 10, height: 10, fill: s.color});
        add('text', {x: left + k * 120 + 14, y: height - 5, 'font-size': size}, s.name);
    });
    element.appendChild(svg);
};
